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

test_that("strata of every size and many distinct predictor values count as every pair does", {
    # Strata of 1, 2, 17 and some hundred rows, each owning a range of ranks
    # that does not start on a round number: sums below a rank cross the
    # groups of ranks the native routine keeps, within one stratum only.
    set.seed(31)
    sizes <- c(1L, 2L, 17L, 380L)
    n <- sum(sizes)
    strata <- rep(c(4L, 1L, 3L, 2L), sizes)
    stop <- round(rexp(n) * 10, 1) + 0.1
    start <- ifelse(runif(n) < 0.5, 0, stop * runif(n))
    status <- rbinom(n, 1, 0.6)
    lp <- ifelse(runif(n) < 0.2, round(rnorm(n), 1), rnorm(n))
    w <- runif(n, 0.1, 4)
    for (st in list(start, NULL)) {
        ref <- pair_index(st, stop, status, strata, w, lp)
        got <- Noralix:::native_concordance(stop, status, strata, w, lp, st)
        expect_equal(got$concordance, ref$concordance, tolerance = 1e-12)
        expect_equal(got$std.err, ref$std.err, tolerance = 1e-12)
        expect_equal(got$counts[names(ref$counts)], ref$counts, tolerance = 1e-12)
    }
    # whole weights whose largest is a power of two (which the routine divides
    # them by): every count is an exact sum
    wi <- 2^sample(0:2, n, TRUE)
    ref <- pair_index(start, stop, status, strata, wi, lp)
    got <- Noralix:::native_concordance(stop, status, strata, wi, lp, start)
    expect_identical(unname(got$counts[names(ref$counts)]), unname(ref$counts))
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

# Every pair of each event with the rows at risk at its time, one event at a
# time over vectors of all rows: fast enough for the some 1e5 ranks that
# the counts of unit weights keep in several levels.
event_pairs <- function(start, stop, status, strata, w, lp)
{
    n <- length(stop)
    if (is.null(start))
        start <- rep(-Inf, n)
    num <- den <- numeric(n)
    conc <- tied <- comp <- 0
    for (i in which(status != 0)) {
        at <- strata == strata[i] & start < stop[i] & stop >= stop[i] &
            !(stop == stop[i] & status != 0)
        score <- (lp[i] > lp[at]) + (lp[i] == lp[at]) / 2
        conc <- conc + w[i] * sum(w[at] * (lp[i] > lp[at]))
        tied <- tied + w[i] * sum(w[at] * (lp[i] == lp[at]))
        comp <- comp + w[i] * sum(w[at])
        num[i] <- num[i] + sum(w[at] * score)
        den[i] <- den[i] + sum(w[at])
        num[at] <- num[at] + w[i] * score
        den[at] <- den[at] + w[i]
    }
    cindex <- (conc + tied / 2) / comp
    list(concordance = cindex, std.err = sqrt(sum((w * (num - cindex * den) / comp)^2)),
         counts = c(concordant = conc, discordant = comp - conc - tied, tied = tied,
                    comparable = comp))
}

test_that("rows in any order count every pair, through each way of summing", {
    # unit weights are counted in bits by rank, under blocks summed in levels
    # (70000 distinct predictor values need several), by the two-lane walk
    # below 4096 rows and, where the processor has AVX2, the four-lane one
    # from 4096 rows on; case weights sum in trees; weights of one value are
    # unit weights too
    set.seed(41)
    cases <- list(
        list(n = 6000L, events = 3600L, lp = "coarse", w = "none", strata = 3L, start = TRUE),
        list(n = 6000L, events = 3600L, lp = "distinct", w = "none", strata = 1L, start = FALSE),
        list(n = 70000L, events = 120L, lp = "distinct", w = "none", strata = 1L, start = FALSE),
        list(n = 70000L, events = 120L, lp = "distinct", w = "none", strata = 1L, start = TRUE),
        list(n = 3000L, events = 1800L, lp = "coarse", w = "same", strata = 1L, start = FALSE),
        list(n = 3000L, events = 1800L, lp = "coarse", w = "none", strata = 3L, start = TRUE),
        list(n = 3000L, events = 1800L, lp = "coarse", w = "case", strata = 1L, start = TRUE),
        list(n = 3000L, events = 1800L, lp = "distinct", w = "case", strata = 4L, start = FALSE),
        list(n = 3000L, events = 1800L, lp = "close", w = "none", strata = 1L, start = TRUE))
    for (cs in cases) {
        n <- cs$n
        # ties on time between events and censored rows, and -0 beside 0
        stop <- round(rexp(n) * 20) / 4 + 0.25
        status <- replace(integer(n), sample(n, cs$events), 1L)
        # "close": two clusters of values within 1e-9 of each other, which the
        # ranking tells apart on the low half of their bits (on one and on
        # two of its digits)
        lp <- switch(cs$lp, coarse = round(rnorm(n), 1), distinct = rnorm(n),
                     close = ifelse(runif(n) < 0.5, 1 + sample(0:200, n, TRUE) * 2^-44,
                                    2 + sample(0:400, n, TRUE) * 2^-40))
        if (cs$lp != "close")
            lp[sample(n, 6)] <- c(0, -0, 0, -0, 0, -0)
        w <- switch(cs$w, none = NULL, same = rep(2.5, n), case = runif(n, 0.2, 3))
        strata <- c(7L, -1L, 3L, 2L)[sample.int(cs$strata, n, TRUE)]
        start <- if (cs$start) ifelse(runif(n) < 0.5, -1, stop * runif(n)) else NULL
        label <- sprintf("n %d, %s lp, weights %s, %d strata, start %s", n, cs$lp, cs$w,
                         cs$strata, cs$start)
        ref <- event_pairs(start, stop, status, strata, if (is.null(w)) rep(1, n) else w, lp)
        response <- cbind(start, stop, status)
        code <- if (cs$strata > 1L) strata
        by_time <- order(stop, method = "radix")
        got <- Noralix:::response_concordance(response, w, lp, code, NULL)
        if (is.null(w) || cs$w == "same") {
            expect_identical(got$counts, ref$counts, label = label)
        } else {
            expect_equal(got$counts, ref$counts, tolerance = 1e-12, label = label)
        }
        expect_equal(got$concordance, ref$concordance, tolerance = 1e-12, label = label)
        expect_equal(got$std.err, ref$std.err, tolerance = 1e-12, label = label)
        # the rows' own order by time spares the sort, to the same bits; any
        # other order is not taken
        for (order in list(by_time, rev(by_time), replace(by_time, 1L, NA_integer_),
                           c(by_time[-1L], by_time[1L]))) {
            expect_identical(Noralix:::response_concordance(response, w, lp, code, order), got,
                             label = label)
        }
        # so does the order by start time, within the order by time
        if (cs$start) {
            by_start <- order(start[by_time], method = "radix")
            for (so in list(by_start, rev(by_start), replace(by_start, 1L, 0L),
                            c(by_start[-1L], by_start[1L]), replace(by_start, 2L, by_start[1L]))) {
                expect_identical(Noralix:::response_concordance(response, w, lp, code, by_time, so),
                                 got, label = label)
            }
        }
    }
})

test_that("rows without a comparable pair give none, and malformed rows an error", {
    one <- Noralix:::response_concordance(cbind(2, 1), NULL, 0.3, NULL, NULL)
    expect_false(one$pairs)
    censored <- Noralix:::response_concordance(cbind(1:5, 0), NULL, rnorm(5), NULL, NULL)
    expect_false(censored$pairs)
    expect_identical(unname(censored$counts), c(0, 0, 0, 0))
    dat <- data.frame(time = 1:6, status = c(1, 0, 1, 0, 1, 0), x = c(1, 2, 3, 1, 2, 3))
    fit <- cox_fit(cbind(time, status) ~ x, data = dat)
    expect_error(concordance(fit, newdata = transform(dat, status = 0)),
                 "no pair of observations is comparable")

    routine <- Noralix:::C_interval_concordance
    y <- cbind(c(1, 2, 3), c(1, 0, 1))
    lp <- c(0.1, 0.2, 0.3)
    bad <- list(
        list(list(y[, 1], NULL, lp, NULL, NULL, NULL), "`response` must be a double matrix"),
        list(list(cbind(y, 1, 1), NULL, lp, NULL, NULL, NULL),
             "`response` must be a double matrix"),
        list(list(cbind(c(1, 2, 3), c(1, 2, 1)), NULL, lp, NULL, NULL, NULL),
             "`response` must hold a status of 0 or 1, but row 2 has 2"),
        list(list(cbind(c(0, 3, 1), c(1, 3, 3), c(1, 0, 1)), NULL, lp, NULL, NULL, NULL),
             "start times below them, but row 2 does not"),
        list(list(cbind(c(1, Inf, 3), c(1, 0, 1)), NULL, lp, NULL, NULL, NULL),
             "`response` must hold finite stop times"),
        list(list(y, c(1, -1, 1), lp, NULL, NULL, NULL),
             "`weights` must be finite and non-negative"),
        list(list(y, c(1, 1), lp, NULL, NULL, NULL), "`weights` must be NULL or a double vector"),
        list(list(y, NULL, c(0.1, NA, 0.3), NULL, NULL, NULL),
             "`lp` must not be NaN or NA, but lp\\[2\\]"),
        list(list(y, NULL, lp, c(1L, NA, 1L), NULL, NULL),
             "`strata` must not be NA, but strata\\[2\\]"),
        list(list(y, NULL, lp, c(1, 1, 1), NULL, NULL),
             "`strata` must be NULL or an integer vector"),
        list(list(y, NULL, lp, NULL, c(1, 2, 3), NULL),
             "`order` must be NULL or an integer vector"),
        list(list(y, NULL, lp, NULL, 1:3, 1:2), "`start_order` must be NULL or an integer vector"))
    for (b in bad)
        expect_error(do.call(.Call, c(list(routine), b[[1]])), b[[2]], label = b[[2]])
})
