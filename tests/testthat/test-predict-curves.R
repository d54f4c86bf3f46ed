test_that("expected events match the brute-force cumulative hazard at each subject's time", {
    d <- make_cox_data(34, 11, curve_columns)
    fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, strata = g)
    nd <- data.frame(time = c(0.5, 3, 3.5, 9, 4), x1 = c(1, -1, 0, 2, 0.1),
                     x2 = c(0, 1, 1, 0, 1), g = c("a", "b", "a", "b", "b"))
    e <- predict(fit, nd, type = "expected")
    se <- Noralix:::cox_predict_expected(fit, nd, se.fit = TRUE)
    for (i in seq_len(nrow(nd))) {
        ds <- d[d$g == nd$g[i], ]
        steps <- oracle_hazard(coef(fit), cox_data(ds$time, ds$status, ds[c("x1", "x2")],
                                                   weights = ds$w))
        ref <- oracle_curve(steps, c(nd$x1[i], nd$x2[i]), coef(fit), vcov(fit), nd$time[i])
        expect_equal(unname(e[i]), unname(ref["cumhaz"]), tolerance = 1e-11)
        expect_equal(unname(se$se.fit[i]), unname(ref["se"]), tolerance = 1e-10)
    }
    expect_equal(unname(e[1]), 0)
    s <- predict(fit, nd, type = "survival")
    expect_equal(s, exp(-e))
})

test_that("expected events of the training data add up to the observed events, for both tie methods", {
    d <- make_cox_data(40, 11, curve_columns)
    for (ties in c("breslow", "efron")) {
        fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, strata = g,
                       ties = ties)
        e <- predict(fit, type = "expected")
        expect_length(e, nrow(d))
        for (s in c("a", "b"))
            expect_equal(sum(d$w[d$g == s] * e[d$g == s]),
                         sum(d$w[d$g == s] * d$status[d$g == s]), tolerance = 1e-12, info = ties)
        # the fit's own rows carry their own linear predictors, offsets included
        off <- cox_fit(cbind(time, status) ~ x1 + offset(x2), data = d, ties = ties)
        expect_equal(sum(predict(off, type = "expected")), sum(d$status), tolerance = 1e-12,
                     info = ties)
        expect_equal(predict(off, type = "expected"), predict(off, d, type = "expected"),
                     tolerance = 1e-12, info = ties)
    }
})

test_that("survival at chosen times is a matrix matching the curves", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + age, data = rossi, strata = race)
    nd <- data.frame(fin = c("no", "yes"), age = c(20, 35), race = c("other", "black"))
    times <- c(52, 5, 20, 60)
    p <- predict(fit, nd, type = "survival", times = times)
    expect_identical(dim(p), c(2L, 4L))
    for (i in 1:2) {
        curve <- as.data.frame(cox_survival(fit, nd[i, ], times = times))
        expect_equal(unname(p[i, order(times)]), curve$surv)
    }
    expect_true(all(is.na(p[, 4])))
    withse <- Noralix:::cox_predict_survival(fit, nd, times, se.fit = TRUE)
    expect_equal(withse$fit, p)
    # the "other" stratum has its first event in week 7
    expect_identical(unname(withse$se.fit[, 2] > 0), c(FALSE, TRUE))
    expect_identical(unname(p[1, 2]), 1)
    expect_true(all(withse$se.fit[, c(1, 3)] > 0))
})

test_that("prediction rows keep the fit's missing-value handling", {
    d <- rossi
    d$age[7] <- NA
    fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = d, na.action = na.exclude)
    e <- predict(fit, type = "expected")
    expect_length(e, nrow(d))
    expect_true(is.na(e[7]))
    expect_false(anyNA(e[-7]))
})

test_that("predictions that need a time or a stratum say so", {
    fit <- cox_fit(cbind(week, arrest) ~ age, data = rossi, strata = fin)
    expect_error(predict(fit, data.frame(age = 30, fin = "no"), type = "expected"),
                 "'newdata' must contain the follow-up time 'week'")
    expect_error(predict(fit, data.frame(age = 30, week = 3), type = "expected"),
                 "must give the stratum of every row")
    expect_error(predict(fit, data.frame(age = 30, fin = "no"), type = "survival",
                         times = "a"), "'times' must be a non-empty vector")
})

test_that("predict hands se.fit on to the survival and expected types", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
    direct <- Noralix:::cox_predict_survival(fit, rossi[1:3, ], times = 20, se.fit = TRUE)
    expect_equal(predict(fit, rossi[1:3, ], type = "survival", times = 20, se.fit = TRUE), direct)
    expect_equal(predict(fit, rossi[1:3, ], type = "expected", se.fit = TRUE),
                 Noralix:::cox_predict_expected(fit, rossi[1:3, ], se.fit = TRUE))
})

test_that("expected counts with many small strata match the brute-force steps of each row's stratum", {
    n <- 120
    d <- make_cox_data(n, 23, modifyList(curve_columns,
                                         list(time = grid_times(10),
                                              g = function(n) sample(rep_len(1:45, n)))))
    fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, strata = g)
    got <- predict(fit, type = "expected", se.fit = TRUE)
    later <- transform(d[1:30, ], time = time + c(0.5, 40))
    got_new <- predict(fit, newdata = later, type = "expected")
    ref <- vapply(seq_len(n), function(i) {
        ds <- d[d$g == d$g[i], ]
        steps <- oracle_hazard(coef(fit), cox_data(ds$time, ds$status, ds[c("x1", "x2")],
                                                   weights = ds$w))
        oracle_curve(steps, unlist(d[i, c("x1", "x2")]), coef(fit), vcov(fit), d$time[i])
    }, c(cumhaz = 0, se = 0))
    expect_equal(unname(got$fit), unname(ref["cumhaz", ]), tolerance = 1e-11)
    expect_equal(unname(got$se.fit), unname(ref["se", ]), tolerance = 1e-10)
    ref_new <- vapply(seq_len(nrow(later)), function(i) {
        ds <- d[d$g == later$g[i], ]
        if (later$time[i] > max(ds$time))
            return(NA_real_)
        steps <- oracle_hazard(coef(fit), cox_data(ds$time, ds$status, ds[c("x1", "x2")],
                                                   weights = ds$w))
        oracle_curve(steps, unlist(later[i, c("x1", "x2")]), coef(fit), vcov(fit),
                     later$time[i])[["cumhaz"]]
    }, 0)
    expect_equal(unname(got_new), ref_new, tolerance = 1e-11)
})
