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
    inputs <- trust_sweep_inputs()
    failures <- character(0)
    swept <- character(0)
    for (name in names(inputs)) {
        made <- trust_loud_call(inputs[[name]])
        fit <- made$value
        if (is.null(fit) || !made$loud)
            next
        swept <- c(swept, name)
        data <- tryCatch(eval(fit$call$data, environment(inputs[[name]])),
                         error = function(e) NULL)
        if (is.null(data))
            data <- rossi
        calls <- trust_sweep_calls(fit, data)
        for (call in names(calls)) {
            got <- trust_loud_call(calls[[call]])
            numbers <- trust_numbers(got$value)
            if (!got$loud && any(is.nan(numbers) | is.infinite(numbers)))
                failures <- c(failures, paste0(name, ": ", call))
        }
    }
    expect_true(all(c("far init", "level without events") %in% swept),
                info = paste("fits that warned:", paste(swept, collapse = ", ")))
    expect_identical(failures, character(0))
})
