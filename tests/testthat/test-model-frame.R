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

# A formula fit reads time and status straight from the vectors its cbind()
# was given when the frame holds every one of their rows in order; any
# subset or removed row must send it to the frame's own response instead.
# A response matrix made beforehand never takes the shortcut, so it is the
# reference.
test_that("time and status from the bound vectors equal those from the frame", {
    set.seed(3)
    n <- 60
    d <- data.frame(time = sample(1:12, n, TRUE), status = rbinom(n, 1, 0.7) == 1,
                    x = rnorm(n), z = runif(n))
    d$x[7] <- NA
    d$Y <- cbind(time = d$time, status = as.double(d$status))
    perm <- c(n:31, 1:30)
    cases <- list(
        list(rhs = ~ x + z, args = list(), rows = -7L),
        list(rhs = ~ x + z, args = list(na.action = na.exclude), rows = -7L),
        list(rhs = ~ x + z, args = list(subset = perm[perm != 7]), rows = perm[perm != 7]),
        # every row, but in another order
        list(rhs = ~ z, args = list(subset = perm), rows = perm),
        list(rhs = ~ z, args = list(na.action = function(frame) frame[n:1, , drop = FALSE]),
             rows = n:1),
        list(rhs = ~ x + z, args = list(subset = quote(z > 0.3)),
             rows = which(d$z > 0.3 & !is.na(d$x))))
    for (case in cases) {
        label <- paste(deparse1(case$rhs), deparse1(case$args))
        a <- do.call(cox_fit, c(list(update(case$rhs, cbind(time, status) ~ .), data = d),
                                case$args))
        b <- do.call(cox_fit, c(list(update(case$rhs, Y ~ .), data = d), case$args))
        for (part in c("coefficients", "var", "loglik", "linear.predictors", "y", "na.action"))
            expect_identical(a[[part]], b[[part]], info = paste(label, part))
        expect_identical(unname(a$y[, "time"]), as.double(d$time[case$rows]), info = label)
        expect_identical(residuals(a, "deviance"), residuals(b, "deviance"), info = label)
    }
    # without missing values every row is in the frame in order: the shortcut
    full <- cox_fit(cbind(time, status) ~ z, data = d)
    expect_identical(unname(full$y), unname(cbind(as.double(d$time), as.double(d$status))))
    expect_identical(coef(full), coef(cox_fit(Y ~ z, data = d)))
})
