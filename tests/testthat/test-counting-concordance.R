# The companion's concordance against every pair of explicit risk sets, for
# (start, stop] and right-censored rows.

pair_index <- function(start, stop, status, strata, w, lp)
    oracle_concordance(lp, cox_data(stop, status, strata = strata, weights = w, start = start))

test_that("the concordance of (start, stop] rows counts the pairs of every risk set", {
    d <- make_cox_data(40, 21, intervals = TRUE)
    # a coarse predictor, so that ties on it occur within risk sets
    d$lp <- round(d$a, 1)
    for (strata in list(rep(1L, nrow(d)), d$s)) for (w in list(rep(1, nrow(d)), d$w)) {
        ref <- pair_index(d$start, d$stop, d$status, strata, w, d$lp)
        got <- Noralix:::native_concordance(d$stop, d$status, strata, w, d$lp, d$start)
        expect_equal(got$concordance, ref$concordance, tolerance = 1e-12)
        expect_equal(got$std.err, ref$std.err, tolerance = 1e-12)
        expect_equal(got$counts[names(ref$counts)], ref$counts, tolerance = 1e-12)
    }
    fit <- cox_fit(cbind(start, stop, status) ~ a + b, d, weights = w, strata = s)
    ref <- pair_index(d$start, d$stop, d$status, d$s, d$w, unname(fit$linear.predictors))
    expect_equal(concordance(fit)$concordance, ref$concordance, tolerance = 1e-12)
    expect_equal(concordance(fit)$std.err, ref$std.err, tolerance = 1e-12)
})

test_that("right-censored rows give the pair-by-pair index, also as (0, time]", {
    d <- make_cox_data()
    d$lp <- round(d$a, 1)
    for (strata in list(rep(1L, nrow(d)), d$s)) for (w in list(rep(1, nrow(d)), d$w)) {
        ref <- pair_index(NULL, d$time, d$status, strata, w, d$lp)
        rc <- Noralix:::native_concordance(d$time, d$status, strata, w, d$lp)
        zero <- Noralix:::native_concordance(d$time, d$status, strata, w, d$lp,
                                             numeric(nrow(d)) - 1)
        for (got in list(rc, zero)) {
            expect_equal(got$concordance, ref$concordance, tolerance = 1e-12)
            expect_equal(got$std.err, ref$std.err, tolerance = 1e-12)
            expect_equal(got$counts, ref$counts, tolerance = 1e-12)
        }
    }
    # one factor on every weight changes nothing, however large or small
    for (f in c(1e-200, 1e200)) {
        # the pair counts themselves leave double range, and say so
        expect_warning(scaled <- Noralix:::native_concordance(d$time, d$status, d$s, d$w * f,
                                                              d$lp),
                       "beyond the range of double precision")
        plain <- Noralix:::native_concordance(d$time, d$status, d$s, d$w, d$lp)
        expect_equal(scaled$concordance, plain$concordance, tolerance = 1e-12)
        expect_equal(scaled$std.err, plain$std.err, tolerance = 1e-12)
    }
})

test_that("the concordance on new (start, stop] rows counts the pairs of their risk sets", {
    d <- make_cox_data(40, 22, intervals = TRUE)
    fit <- cox_fit(cbind(start, stop, status) ~ a + b, d[d$id <= 20, ], strata = s)
    test <- d[d$id > 20, ]
    test$a[3L] <- NA
    lp <- unname(predict(fit, newdata = test))
    ok <- !is.na(lp)
    ref <- with(test[ok, ], pair_index(start, stop, status, s, rep(1, sum(ok)), lp[ok]))
    got <- concordance(fit, newdata = test)
    expect_equal(got$concordance, ref$concordance, tolerance = 1e-12)
    expect_equal(got$std.err, ref$std.err, tolerance = 1e-12)
    expect_equal(got$counts[names(ref$counts)], ref$counts, tolerance = 1e-12)
    expect_identical(got$dropped, 1L)
    # the training rows as new data, unweighted, give the fit's own index
    plain <- cox_fit(cbind(start, stop, status) ~ a + b, d, strata = s)
    expect_equal(concordance(plain, newdata = d)[c("concordance", "std.err", "counts")],
                 concordance(plain)[c("concordance", "std.err", "counts")], tolerance = 1e-12)
    expect_error(concordance(plain, newdata = transform(d, start = stop)),
                 "in 'newdata', 'start' must be less than 'stop'")
})
