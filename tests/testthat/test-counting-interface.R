# The formula and matrix interfaces of (start, stop] data: the response,
# its checks, and which methods answer for such a fit.

test_that("bad (start, stop] responses are refused with a message that names the fault", {
    d <- data.frame(a = c(0, 2, 1, 0), b = c(2, 5, 4, 3), e = c(1L, 0L, 1L, 1L),
                    x = c(0.3, -1, 2, 0.5))
    cases <- list(
        list(quote(cbind(b, a, e) ~ x),
             "every row has 'b' at or after 'a': are the two columns swapped"),
        list(quote(cbind(a, e, b) ~ x),
             "third column \\('b'\\) is not 0/1 but the second \\('e'\\)"),
        list(quote(cbind(replace(a, 3, 4), b, e) ~ x), "observation 3 is \\(4, 4\\]"),
        list(quote(cbind(replace(a, 2, -Inf), b, e) ~ x),
             "must be finite, but observation 2 is -Inf"),
        list(quote(cbind(a, b, replace(e, 1, 2L)) ~ x), "0 \\(censored\\) or 1 \\(event\\)"),
        list(quote(follow_up(a, b, e, id = c(1, 1, 1, 2)) ~ x),
             "intervals of one id must not overlap, but observations 1 \\(0, 2\\] and 3 \\(1, 4\\]"),
        list(quote(follow_up(b, a, e) ~ x), "the order is follow_up\\(start, stop, status\\)"))
    for (case in cases)
        expect_error(cox_fit(eval(case[[1L]]), d), case[[2L]], label = deparse1(case[[1L]]))
    expect_error(cox_fit_matrix(cbind(x = d$x), d$b, d$e, start = d$a[-1]),
                 "'start' must be a numeric vector of length 4, not a double vector of length 3")
    expect_error(cox_fit_matrix(cbind(x = d$x), d$b, d$e, start = d$b),
                 "'start' must be less than 'time'")
})

test_that("follow_up() gives the fit of cbind() and keeps the class and units of its times", {
    d <- make_cox_data(40, 3, intervals = TRUE)
    by_cbind <- cox_fit(cbind(start, stop, status) ~ a + b, d)
    by_follow_up <- cox_fit(follow_up(start, stop, status, id = id) ~ a + b, d)
    expect_identical(coef(by_follow_up), coef(by_cbind))
    two <- cox_fit(follow_up(stop, status) ~ a, d)
    expect_identical(coef(two), coef(cox_fit(cbind(stop, status) ~ a, d)))

    day0 <- as.Date("2020-01-01")
    r <- follow_up(day0 + c(0, 10), day0 + c(5, 30), c(1, 0))
    expect_identical(unclass(r)[, "stop"] - unclass(r)[, "start"], c(5, 20))
    expect_identical(attr(r, "time_scale"), list(class = "Date", units = "days"))
    w <- follow_up(as.difftime(c(1, 2), units = "weeks"), as.difftime(c(14, 21), units = "days"),
                   c(0, 1))
    expect_identical(attr(w, "time_scale")$units, "days")
    expect_identical(unclass(w)[, "start"], c(7, 14))
    expect_s3_class(r[2, ], "follow_up")
    expect_identical(format(r), c("(2020-01-01, 2020-01-06]", "(2020-01-11, 2020-01-31+]"))
    # NA is left to na.action: the row drops out of the fit
    d$stop[4] <- NA
    expect_identical(nobs(cox_fit(follow_up(start, stop, status) ~ a, d)),
                     nobs(cox_fit(cbind(start, stop, status) ~ a, d[-4, ])))
})

test_that("the summaries and predictions of a (start, stop] fit work", {
    d <- make_cox_data(40, 6, intervals = TRUE)
    fit <- cox_fit(cbind(start, stop, status) ~ a + b, d, x = TRUE)
    expect_equal(unname(fit$y[, "start"]), d$start)
    expect_equal(unname(predict(fit, type = "risk")), unname(exp(fit$linear.predictors)))
    expect_equal(predict(fit, newdata = d[1:3, ]), fit$linear.predictors[1:3])
    expect_identical(logLik(fit)[1], fit$loglik[2L])
    expect_length(confint(fit), 4L)
    expect_output(print(summary(fit)), "Likelihood-ratio test")
    seq_table <- anova(fit)
    expect_equal(seq_table$loglik[3L], fit$loglik[2L])
    expect_equal(seq_table$loglik[2L],
                 cox_fit(cbind(start, stop, status) ~ a, d)$loglik[2L])
    dropped <- drop1(fit)
    expect_equal(extractAIC(cox_fit(cbind(start, stop, status) ~ b, d))[2L],
                 dropped$AIC[2L], tolerance = 1e-12)
    added <- add1(cox_fit(cbind(start, stop, status) ~ a, d), ~ . + b)
    expect_equal(added$AIC[2L], extractAIC(fit)[2L], tolerance = 1e-12)
    # the predictions that need the response take both times from new data
    expect_equal(predict(fit, newdata = d[1:3, ], type = "survival"),
                 predict(fit, type = "survival")[1:3], tolerance = 1e-12)
    expect_error(concordance(fit, newdata = d[c("stop", "status", "a", "b")]), "start")
})
