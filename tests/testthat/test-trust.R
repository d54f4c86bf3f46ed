# Calls that must never give a wrong answer silently (see helper-trust.R).
for (case in trust_table()) {
    test_that(case$name, {
        run_trust_case(case)
    })
}

# The table's sweep over every exported function passes over the inputs
# whose fit warned; the calls on those fits must be finite or warn as well.
# A warning that the fit gave does not excuse its later calls: they are
# checked on their own.
test_that("every exported function on the fits that warned gives finite values, or warns", {
    failures <- trust_sweep(warned = TRUE)
    swept <- attr(failures, "swept")
    expect_true(all(c("far init", "level without events") %in% swept),
                info = paste("fits that warned:", paste(swept, collapse = ", ")))
    expect_identical(as.vector(failures), character(0))
})
