# Expected counts and conditional survival of (start, stop] rows, against a
# baseline hazard built here over explicit risk sets and a delta method by
# finite differences; the (0, time] form against the right-censored fit.

# The expected count of each new row at coefficients b: the hazard steps of
# its stratum over its own interval, times its risk, and the variance that
# the baseline adds.
brute_expected <- function(b, d, x, new)
{
    steps <- oracle_hazard(b, cox_data(d$stop, d$status, x, d$s, d$w, d$off, d$start))
    sapply(seq_len(nrow(new)), function(i) {
        inside <- Filter(function(st) st$stratum == new$s[i] && st$time > new$start[i] &&
                             st$time <= new$stop[i], steps)
        h <- sum(vapply(inside, `[[`, 0, "dH"))
        v <- sum(vapply(inside, `[[`, 0, "v"))
        r <- exp(sum(new$x[i, ] * b) + new$off[i])
        c(expected = r * h, var_base = r^2 * v)
    })
}

test_that("expected counts and survival of new (start, stop] rows over explicit risk sets", {
    d <- make_cox_data(40, 31, intervals = TRUE)
    fit <- cox_fit(cbind(start, stop, status) ~ a + b + offset(off), d, weights = w,
                   strata = s, ties = "breslow")
    x <- as.matrix(d[c("a", "b")])
    # rows that start before the first event, between event times, at an
    # event time (which the interval leaves out), and one past the end of
    # follow-up of its stratum
    last <- tapply(d$stop, d$s, max)
    new <- data.frame(start = c(0, 2.5, 4, 1, 3), stop = c(3, 7.5, 9, 6, last[["2"]] + 1),
                      status = 0, a = c(-1, 0.4, 1.3, 0, 0.2), b = c(0.1, 0.9, 0.5, 0.3, 0.6),
                      s = c(1, 1, 2, 2, 2), off = c(0, 0.1, -0.2, 0.3, 0))
    new$x <- as.matrix(new[c("a", "b")])
    ref <- brute_expected(coef(fit), d, x, new)
    got <- predict(fit, newdata = new, type = "expected", se.fit = TRUE)
    inside <- 1:4
    expect_equal(unname(got$fit[inside]), ref["expected", inside], tolerance = 1e-10)
    expect_true(is.na(got$fit[5L]) && is.na(got$se.fit[5L]))

    # the delta method: the baseline's own variance plus the gradient of the
    # expected count in the coefficients through their covariance
    grad <- sapply(1:2, function(j) {
        e <- c(0, 0)
        e[j] <- 1e-6
        (brute_expected(coef(fit) + e, d, x, new)["expected", ] -
           brute_expected(coef(fit) - e, d, x, new)["expected", ]) / 2e-6
    })
    se_ref <- sqrt(ref["var_base", ] + rowSums((grad %*% vcov(fit)) * grad))
    expect_equal(unname(got$se.fit[inside]), se_ref[inside], tolerance = 1e-6)

    surv <- predict(fit, newdata = new, type = "survival", se.fit = TRUE)
    expect_equal(surv$fit, exp(-got$fit), tolerance = 1e-14)
    expect_equal(surv$se.fit, surv$fit * got$se.fit, tolerance = 1e-14)
})

test_that("on the training rows the expected count is status less the martingale residual", {
    d <- make_cox_data(40, 32, intervals = TRUE)
    d$a[5L] <- NA
    for (ties in c("efron", "breslow")) {
        fit <- cox_fit(cbind(start, stop, status) ~ a + b, d, weights = w, strata = s,
                       ties = ties, na.action = na.exclude)
        own <- predict(fit, type = "expected")
        expect_equal(own, d$status - residuals(fit, "martingale"), tolerance = 1e-12,
                     label = ties)
        expect_true(is.na(own[5L]))
        expect_equal(predict(fit, type = "survival"), exp(-own), tolerance = 1e-14, label = ties)
        # the same rows given as new data, and the same standard errors
        again <- predict(fit, newdata = d, type = "expected", se.fit = TRUE)
        expect_equal(again$fit, own, tolerance = 1e-12, label = ties)
        expect_equal(predict(fit, type = "expected", se.fit = TRUE)$se.fit, again$se.fit,
                     tolerance = 1e-12, label = ties)
        expect_true(all(again$se.fit[-5L] >= 0))
    }
})

test_that("the (0, time] form predicts as the right-censored fit", {
    d <- make_cox_data()
    new <- data.frame(time = c(0.5, 3, 7.5, 15, 16), status = 0, a = c(-1, 0, 1, 0.5, 2),
                      g = factor(c("u", "v", "w", "u", "v"), levels = c("u", "v", "w")),
                      s = c(1, 2, 1, 2, 1), zero = 0)
    d$zero <- 0
    for (ties in c("efron", "breslow")) {
        two <- cox_fit(cbind(time, status) ~ a + g, d, weights = w, strata = s, ties = ties)
        three <- cox_fit(cbind(zero, time, status) ~ a + g, d, weights = w, strata = s,
                         ties = ties)
        for (type in c("expected", "survival")) {
            expect_equal(predict(three, newdata = new, type = type, se.fit = TRUE),
                         predict(two, newdata = new, type = type, se.fit = TRUE),
                         tolerance = 1e-10, label = paste(ties, type))
            expect_equal(predict(three, type = type, se.fit = TRUE),
                         predict(two, type = type, se.fit = TRUE),
                         tolerance = 1e-10, label = paste(ties, type, "training"))
        }
        half <- d[seq(1, nrow(d), 2), ]
        expect_equal(concordance(three, newdata = half)[c("concordance", "std.err", "counts")],
                     concordance(two, newdata = half)[c("concordance", "std.err", "counts")],
                     tolerance = 1e-10, label = ties)
    }
})

test_that("new (start, stop] rows need both times, in order", {
    d <- make_cox_data(40, 33, intervals = TRUE)
    fit <- cox_fit(cbind(start, stop, status) ~ a, d)
    new <- data.frame(start = c(1, 4), stop = c(3, 2), a = 0)
    expect_error(predict(fit, newdata = new, type = "expected"),
                 "'start' must be less than 'stop' on every row, but observation 2 is \\(4, 2\\]")
    expect_error(predict(fit, newdata = new[c("stop", "a")], type = "survival"),
                 "'newdata' must contain the follow-up time 'start'")
    new$start[2L] <- NA
    expect_identical(is.na(predict(fit, newdata = new, type = "expected")), c(`1` = FALSE, `2` = TRUE))
})
