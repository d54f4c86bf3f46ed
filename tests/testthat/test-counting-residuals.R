# Residuals, robust variances and baseline hazards of (start, stop] fits:
# against the right-censored code on (0, time] rows, against explicit risk
# sets, and summed per subject across split rows.

residual_types <- c("martingale", "deviance", "score", "schoenfeld", "scaledsch", "dfbeta",
                    "dfbetas")

test_that("(0, time] rows give the residuals and robust variance of the two-column fit", {
    d <- make_cox_data()
    for (ties in c("efron", "breslow")) {
        two <- cox_fit(cbind(time, status) ~ a + b + g, d, weights = w, offset = off, strata = s,
                       ties = ties, cluster = s, robust = TRUE)
        three <- cox_fit(cbind(-0.5, time, status) ~ a + b + g, d, weights = w, offset = off,
                         strata = s, ties = ties, cluster = s, robust = TRUE)
        for (type in residual_types)
            expect_equal(residuals(three, type), residuals(two, type), tolerance = 1e-10,
                         label = paste(ties, type))
        expect_equal(vcov(three), vcov(two), tolerance = 1e-10)
        expect_equal(three$robust_score, two$robust_score, tolerance = 1e-10)
    }
})

test_that("weighted score residuals add up to the brute-force score at any coefficients", {
    d <- make_cox_data(40, 12, intervals = TRUE)
    x <- as.matrix(d[c("a", "b")])
    for (ties in c("efron", "breslow")) {
        fit <- cox_fit(cbind(start, stop, status) ~ a + b, d, weights = w, offset = off,
                       strata = s, ties = ties)
        design <- Noralix:::cox_design(fit, intervals = TRUE)
        for (beta in list(c(0, 0), c(0.7, -0.4))) {
            pieces <- Noralix:::cox_pieces(design, beta, ties, "score")
            ref <- oracle_cox(beta, cox_data(d$stop, d$status, x, d$s, d$w, d$off, d$start), ties)
            expect_lt(relative_error(colSums(d$w * pieces$score), ref$score), 1e-10)
        }
        # martingale residuals: events less the expected events, which at the
        # fitted coefficients sum to zero with weights as the score does
        expect_equal(sum(d$w * residuals(fit)), 0, tolerance = 1e-10)
        expect_equal(unname(colSums(d$w * residuals(fit, "score"))), c(0, 0), tolerance = 1e-8)
    }
})

test_that("split rows collapsed by subject give the residuals of the unsplit rows", {
    d <- make_cox_data(40, 4, intervals = TRUE)
    d$row <- seq_len(nrow(d))
    whole <- cox_fit(cbind(start, stop, status) ~ a + b, d, weights = w, strata = s,
                     cluster = id, robust = TRUE)
    pieces <- cox_split(d, c(1.5, 3, 4.5, 7, 9.5), time = "stop", event = "status",
                        entry = "start", start = "from")
    split <- cox_fit(cbind(from, stop, status) ~ a + b, pieces, weights = w, strata = s,
                     cluster = id, robust = TRUE)
    for (type in c("martingale", "deviance", "score", "dfbeta", "dfbetas"))
        expect_equal(unname(residuals(split, type, collapse = pieces$row)),
                     unname(residuals(whole, type)), tolerance = 1e-9, label = type)
    expect_equal(vcov(split), vcov(whole), tolerance = 1e-9)
    by_subject <- residuals(split, "martingale", collapse = pieces$id)
    expect_identical(names(by_subject), as.character(unique(pieces$id)))
    expect_equal(unname(by_subject), unname(c(rowsum(residuals(whole), d$id, reorder = FALSE))),
                 tolerance = 1e-9)
    expect_error(residuals(split, "schoenfeld", collapse = pieces$id), "belong to event times")
    expect_error(residuals(split, collapse = 1:3), "one value per observation of the fit")
})

test_that("the baseline hazard sums over the (start, stop] risk sets of each event time", {
    d <- make_cox_data()
    two <- cox_fit(cbind(time, status) ~ a + g, d, weights = w, strata = s)
    three <- cox_fit(cbind(-2, time, status) ~ a + g, d, weights = w, strata = s)
    expect_equal(cox_baseline(three), cox_baseline(two), tolerance = 1e-12)
    expect_equal(cox_baseline(three, centered = FALSE), cox_baseline(two, centered = FALSE),
                 tolerance = 1e-12)

    di <- make_cox_data(40, 9, intervals = TRUE)
    for (ties in c("efron", "breslow")) {
        fit <- cox_fit(cbind(start, stop, status) ~ a + b, di, weights = w, strata = s,
                       ties = ties)
        base <- cox_baseline(fit, centered = FALSE)
        # the events shared out over the risk set, for either tie method
        steps <- oracle_hazard(coef(fit), cox_data(di$stop, di$status, di[c("a", "b")], di$s, di$w,
                                                   start = di$start))
        for (i in seq_len(nrow(base))) {
            st <- Filter(function(st) st$stratum == as.integer(as.character(base$strata[i])) &&
                             st$time == base$time[i], steps)[[1L]]
            expect_equal(base$hazard[i], st$dH, tolerance = 1e-12)
            expect_identical(base$n.risk[i], st$n.risk)
            expect_identical(base$n.event[i], st$n.event)
        }
        expect_equal(base$cumhaz, ave(base$hazard, base$strata, FUN = cumsum))
    }
})

test_that("expected counts add the baseline hazard over each row's own interval", {
    d <- make_cox_data()
    two <- cox_fit(cbind(time, status) ~ a + g, d, weights = w, strata = s)
    three <- cox_fit(cbind(-2, time, status) ~ a + g, d, weights = w, strata = s)
    expect_equal(predict(three, type = "expected"), predict(two, type = "expected"),
                 tolerance = 1e-12)

    di <- make_cox_data(40, 14, intervals = TRUE)
    fit <- cox_fit(cbind(start, stop, status) ~ a + b, di, weights = w, strata = s)
    base <- cox_baseline(fit, centered = FALSE)
    risk <- exp(drop(as.matrix(di[c("a", "b")]) %*% coef(fit)))
    own <- vapply(seq_len(nrow(di)), function(i) {
        k <- as.integer(as.character(base$strata)) == di$s[i] & base$time > di$start[i] &
            base$time <= di$stop[i]
        risk[i] * sum(base$hazard[k])
    }, numeric(1))
    expect_equal(unname(predict(fit, type = "expected")), own, tolerance = 1e-12)
    expect_equal(unname(predict(fit, newdata = di[1:2, ], type = "expected")), own[1:2],
                 tolerance = 1e-12)
})

test_that("the proportional-hazards test of (start, stop] rows", {
    d <- make_cox_data()
    for (ties in c("efron", "breslow")) {
        two <- cox_fit(cbind(time, status) ~ a + b + g, d, weights = w, strata = s, ties = ties)
        three <- cox_fit(cbind(-2, time, status) ~ a + b + g, d, weights = w, strata = s,
                         ties = ties)
        for (transform in c("km", "rank", "log"))
            expect_equal(ph_test(three, transform)$table, ph_test(two, transform)$table,
                         tolerance = 1e-10, label = paste(ties, transform))
    }

    di <- make_cox_data(40, 17, intervals = TRUE)
    x <- as.matrix(di[c("a", "b")])
    for (ties in c("efron", "breslow")) {
        fit <- cox_fit(cbind(start, stop, status) ~ a + b, di, weights = w, strata = s,
                       ties = ties)
        # the information of the event times adds up to the brute-force total
        pieces <- Noralix:::cox_pieces(Noralix:::cox_design(fit, intervals = TRUE), NULL, ties,
                                       "schoenfeld", information = TRUE)
        ref <- oracle_cox(coef(fit), cox_data(di$stop, di$status, x, di$s, di$w, start = di$start),
                          ties)
        expect_lt(relative_error(apply(pieces$information, c(2, 3), sum), ref$info), 1e-10)
        # cutting the rows changes neither the event times nor their risk sets
        split <- cox_split(di, c(2.5, 6, 8.5), time = "stop", event = "status", entry = "start",
                           start = "from")
        split_fit <- cox_fit(cbind(from, stop, status) ~ a + b, split, weights = w, strata = s,
                             ties = ties)
        expect_equal(ph_test(split_fit)$table, ph_test(fit)$table, tolerance = 1e-9)
    }
})

test_that("survival curves of covariate profiles over (start, stop] risk sets", {
    d <- make_cox_data()
    two <- cox_fit(cbind(time, status) ~ a + g, d, weights = w, strata = s)
    three <- cox_fit(cbind(-2, time, status) ~ a + g, d, weights = w, strata = s)
    profiles <- d[c(1, 7), ]
    expect_equal(cox_survival(three, profiles)$table, cox_survival(two, profiles)$table,
                 tolerance = 1e-10)

    di <- make_cox_data(40, 23, intervals = TRUE)
    fit <- cox_fit(cbind(start, stop, status) ~ a + b, di, weights = w)
    split <- cox_split(di, c(1.5, 4, 7.5), time = "stop", event = "status", entry = "start",
                       start = "from")
    split_fit <- cox_fit(cbind(from, stop, status) ~ a + b, split, weights = w)
    at <- c(0.5, 2, 3.7, 6, 9, 12)
    whole <- summary(cox_survival(fit, di[1:2, ]), times = at)$table
    pieces <- summary(cox_survival(split_fit, di[1:2, ]), times = at)$table
    cols <- c("time", "n.risk", "n.event", "surv", "se.surv", "lower", "upper")
    expect_equal(pieces[cols], whole[cols], tolerance = 1e-9)
    # the rows at risk at a time are those whose interval holds it
    expect_identical(whole$n.risk[seq_along(at)],
                     vapply(at, function(t) sum(di$start < t & di$stop >= t), 1L))
    # the curve at the event times is exp(-risk * cumulative baseline hazard)
    base <- cox_baseline(fit, centered = FALSE)
    curve <- cox_survival(fit, di[1, ])$table
    risk <- exp(sum(coef(fit) * unlist(di[1, c("a", "b")])))
    expect_equal(curve$surv, exp(-risk * base$cumhaz), tolerance = 1e-12)
})
