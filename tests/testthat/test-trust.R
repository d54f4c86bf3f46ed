# Calls that must never give a wrong answer silently (see helper-trust.R).
for (case in trust_table()) {
    test_that(case$name, {
        run_trust_case(case)
    })
}
