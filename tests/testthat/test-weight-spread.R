# Weights too uneven for the sums of the fit are refused by name, before any
# message about 'init', the linear predictor or the covariate scales.
test_that("weights too uneven to fit are named as the fault", {
    cases <- list(
        "one huge, the rest tiny" = c(1e300, rep(1e-300, 431)),
        "one of 1e200 among ones" = c(1e200, rep(1, 431)),
        "one of 1 among 1e-120" = c(1, rep(1e-120, 431)),
        "a censored row of 1e150" = replace(rep(1, 432), 4L, 1e150)
    )
    for (label in names(cases)) {
        w <- cases[[label]]
        expect_error(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = w),
                     "^'weights' are too uneven to fit: the largest, .* \\(observation [0-9]+\\)",
                     label = label)
        expect_error(cox_fit_matrix(as.matrix(rossi[c("age", "prio")]), rossi$week,
                                    rossi$arrest, weights = w),
                     "'weights' are too uneven", label = label)
    }
})

test_that("weights short of the limit still fit, and reach the heavy-event limit", {
    # As the weight of one event grows, the maximum of the weighted partial
    # likelihood settles to a finite limit: fits at 1e50 and 1e100 agree.
    heavy <- function(k) cox_fit(cbind(week, arrest) ~ age + prio, data = rossi,
                                 weights = c(k, rep(1, 431)))
    expect_equal(coef(heavy(1e100)), coef(heavy(1e50)), tolerance = 1e-10)
    # a spread of 1e306 between censored rows and events is not one weight
    # outweighing the rest once the weights are scaled
    w <- ifelse(rossi$arrest == 1L, 1, 1e306)
    expect_silent(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = w))
})
