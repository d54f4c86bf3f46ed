# Arguments that take one of a few strings say which argument was wrong;
# confidence levels take TRUE for 0.95, as the plots do.
test_that("a string argument out of its choices is named in the message", {
    fit <- cox_fit(cbind(week, arrest) ~ age + fin, data = rossi)
    cases <- list(
        list(function() predict(fit, reference = "bogus"),
             "'reference' must be one of \"overall\", \"strata\", \"zero\", not bogus \\(character\\)"),
        list(function() predict(fit, type = "hazard"), "'type' must be one of \"lp\", "),
        list(function() predict(fit, reference = c("zero", "strata")),
             "'reference' must be one of"),
        list(function() augment(fit, type.predict = "odds"), "'type.predict' must be one of"),
        list(function() augment(fit, type.residuals = "score"), "'type.residuals' must be one of"),
        list(function() drop1(fit, test = "F"), "'test' must be one of \"none\", \"Chisq\""),
        list(function() add1(fit, ~ . + prio, test = NA), "'test' must be one of"))
    for (case in cases)
        expect_error(case[[1L]](), case[[2L]])
    # defaults and partial matching as before
    expect_identical(predict(fit, reference = "zero"),
                     drop(model.matrix(fit) %*% coef(fit)))
    expect_identical(predict(fit, reference = "z"), predict(fit, reference = "zero"))
    expect_equal(predict(fit, type = "risk"), exp(predict(fit)), tolerance = 1e-14)
    expect_identical(drop1(fit, test = "Chi"), drop1(fit, test = "Chisq"))
})

test_that("conf.int = TRUE is the 95% level", {
    fit <- cox_fit(cbind(week, arrest) ~ age + fin, data = rossi)
    nd <- data.frame(age = c(20, 30), fin = c("no", "yes"))
    expect_identical(cox_survival(fit, nd, conf.int = TRUE)$table,
                     cox_survival(fit, nd, conf.int = 0.95)$table)
    km <- function(...) as.data.frame(km_fit(cbind(week, arrest) ~ fin, data = rossi, ...))
    expect_identical(km(conf.int = TRUE), km())
    for (bad in list(NA, 1, "0.95", c(0.9, 0.95)))
        expect_error(cox_survival(fit, nd, conf.int = bad),
                     "'conf.int' must be a confidence level between 0 and 1, TRUE \\(for 0.95\\) or FALSE")
})
