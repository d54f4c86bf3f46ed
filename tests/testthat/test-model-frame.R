# The frame built without a missing-value action, when nothing is missing, must
# give the fit the standard actions give; a wrapper of the same action takes
# the ordinary path and serves as the reference.
test_that("fits through the quick frame equal fits through model.frame's own action", {
    d <- make_cox_data(60, 4, curve_columns)
    d$k <- seq_len(nrow(d)) %% 5L
    rownames(d) <- paste0("r", seq_len(nrow(d)))
    holed <- d
    holed$x1[c(4, 9)] <- NA
    holed$w[12] <- NA
    cases <- list(
        list(data = d, action = "na.omit"),
        list(data = holed, action = "na.omit"),
        list(data = holed, action = "na.exclude"),
        list(data = d[d$k > 0, ], action = "na.exclude"))
    for (case in cases) {
        plain <- match.fun(case$action)
        wrapped <- function(object, ...) plain(object, ...)
        a <- cox_fit(cbind(time, status) ~ x1 + x2 + k + strata(g), data = case$data,
                     weights = w, na.action = case$action, model = TRUE)
        b <- cox_fit(cbind(time, status) ~ x1 + x2 + k + strata(g), data = case$data,
                     weights = w, na.action = wrapped, model = TRUE)
        for (part in c("coefficients", "var", "linear.predictors", "y", "weights",
                       "na.action", "model_matrix"))
            expect_identical(a[[part]], b[[part]], info = paste(case$action, part))
        attr(a$model, "terms") <- attr(b$model, "terms") <- NULL
        expect_identical(a$model, b$model)
        expect_identical(residuals(a), residuals(b))
    }
})
