test_that("standard errors match a direct evaluation of the variance formula", {
    d <- make_cox_data(32, 11, curve_columns)
    profiles <- data.frame(x1 = c(-1, 0.3, 2), x2 = c(0, 1, 1))
    for (ties in c("breslow", "efron")) {
        for (stratified in c(FALSE, TRUE)) {
            fit <- if (stratified)
                cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, strata = g,
                        ties = ties)
            else cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, ties = ties)
            s <- as.data.frame(cox_survival(fit, profiles))
            groups <- if (stratified) c("a", "b") else "all"
            for (grp in groups) {
                ds <- if (stratified) d[d$g == grp, ] else d
                steps <- oracle_hazard(coef(fit), cox_data(ds$time, ds$status, ds[c("x1", "x2")],
                                                           weights = ds$w))
                for (i in seq_len(nrow(profiles))) {
                    rows <- s[s$profile == i & (!stratified | s$strata == grp), ]
                    ref <- vapply(rows$time, function(t)
                        oracle_curve(steps, unlist(profiles[i, ]), coef(fit), vcov(fit), t),
                        c(cumhaz = 0, se = 0))
                    info <- sprintf("%s, stratified %s, stratum %s, profile %d", ties,
                                    stratified, grp, i)
                    expect_equal(rows$cumhaz, ref["cumhaz", ], tolerance = 1e-11, info = info)
                    expect_equal(rows$se.cumhaz, ref["se", ], tolerance = 1e-10, info = info)
                }
            }
        }
    }
})

test_that("the means profile reproduces the centred baseline", {
    fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi)
    b <- cox_baseline(fit)
    default <- as.data.frame(cox_survival(fit))
    expect_identical(default$time, b$time)
    expect_equal(default$cumhaz, b$cumhaz, tolerance = 1e-15)
    expect_equal(default$surv, b$surv, tolerance = 1e-15)
    expect_identical(levels(default$curve), "means")
    explicit <- as.data.frame(cox_survival(fit, as.data.frame(t(fit$means))))
    expect_equal(explicit$surv, b$surv, tolerance = 1e-12)
    # a zero profile reproduces the uncentred baseline
    zero <- as.data.frame(cox_survival(fit, data.frame(age = 0, prio = 0)))
    expect_equal(zero$cumhaz, cox_baseline(fit, centered = FALSE)$cumhaz, tolerance = 1e-12)
})

test_that("curves lie in [0, 1], do not increase, and their bands contain them", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
    nd <- data.frame(fin = c("no", "yes", "no"), age = c(20, 25, 40), prio = c(8, 2, 0))
    for (type in c("log", "log-log", "plain")) {
        s <- as.data.frame(cox_survival(fit, nd, conf.type = type))
        for (i in 1:3) {
            r <- s[s$profile == i, ]
            expect_true(all(r$surv >= 0 & r$surv <= 1), info = type)
            expect_true(all(diff(r$surv) <= 0), info = type)
            expect_true(all(r$lower <= r$surv & r$surv <= r$upper), info = type)
            expect_true(all(r$lower >= 0 & r$upper <= 1), info = type)
        }
    }
})

test_that("each band is symmetric on its own scale with the delta-method spread", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + prio, data = rossi)
    nd <- data.frame(fin = "yes", prio = 3)
    z <- qnorm(0.95)
    scales <- list("log" = log, "log-log" = function(s) log(-log(s)), "plain" = identity)
    for (type in names(scales)) {
        g <- scales[[type]]
        s <- as.data.frame(cox_survival(fit, nd, conf.int = 0.9, conf.type = type))
        s <- s[s$upper < 1 & s$lower > 0, ]
        slope <- (g(s$surv * (1 + 1e-6)) - g(s$surv * (1 - 1e-6))) / (2e-6 * s$surv)
        half <- z * abs(slope) * s$se.surv
        expect_equal(abs(g(s$upper) - g(s$surv)), half, tolerance = 1e-5, info = type)
        expect_equal(abs(g(s$surv) - g(s$lower)), half, tolerance = 1e-5, info = type)
    }
})

test_that("bands widen where few subjects remain at risk", {
    set.seed(3)
    n <- 200
    time <- rexp(n)
    status <- rbinom(n, 1, 0.9)
    x <- cbind(z = rnorm(n))
    fit <- cox_fit_matrix(x, time, status)
    s <- as.data.frame(cox_survival(fit, data.frame(z = 0)))
    log_width <- log(s$upper) - log(s$lower)
    early <- s$n.risk > 150
    late <- s$n.risk < 20
    expect_gt(min(log_width[late]), max(log_width[early]))
    # the spread of the cumulative hazard only grows along the curve when the
    # profile sits at the mean, where the coefficient term stays small
    expect_true(all(diff(s$se.cumhaz) > 0))
})

test_that("strata give separate curves and newdata can pick a stratum", {
    fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, strata = fin)
    b <- cox_baseline(fit)
    means <- cox_survival(fit)
    expect_identical(means$curves$curve, c("fin=no", "fin=yes"))
    tab <- as.data.frame(means)
    for (s in c("no", "yes")) {
        expect_equal(tab$cumhaz[tab$strata == s], b$cumhaz[b$strata == s], tolerance = 1e-15)
        expect_identical(tab$time[tab$strata == s], b$time[b$strata == s])
    }
    expect_identical(means$curves$n, as.vector(table(rossi$fin)))

    nd <- data.frame(age = c(20, 30), prio = c(1, 4))
    crossed <- cox_survival(fit, nd)
    expect_identical(nrow(crossed$curves), 4L)
    picked <- cox_survival(fit, cbind(nd, fin = c("yes", "no")))
    expect_identical(as.character(picked$curves$strata), c("yes", "no"))
    ct <- as.data.frame(crossed)
    pt <- as.data.frame(picked)
    expect_equal(pt$surv[pt$profile == 1], ct$surv[ct$profile == 1 & ct$strata == "yes"])
    expect_equal(pt$surv[pt$profile == 2], ct$surv[ct$profile == 2 & ct$strata == "no"])
    # a column called strata works for matrix fits too
    mfit <- cox_fit_matrix(cbind(age = rossi$age, prio = rossi$prio), rossi$week, rossi$arrest,
                           strata = rossi$fin)
    mt <- as.data.frame(cox_survival(mfit, cbind(nd, strata = c("yes", "no"))))
    expect_equal(mt$surv, pt$surv, tolerance = 1e-12)
    expect_error(cox_survival(fit, cbind(nd, fin = c("yes", "maybe"))),
                 "stratum of row '2' of 'newdata' must be one of the fitted strata .*'maybe'")
})

test_that("curves at chosen times follow the step function of the full curve", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + age, data = rossi, strata = race)
    nd <- data.frame(fin = "yes", age = 30, race = "black")
    full <- as.data.frame(cox_survival(fit, nd))
    times <- c(60, 0.5, 10, 10.5, 30, 52)
    at <- as.data.frame(cox_survival(fit, nd, times = times))
    expect_identical(at$time, sort(times))
    i <- findInterval(at$time, full$time)
    for (col in c("surv", "cumhaz", "se.cumhaz", "lower", "upper")) {
        expected <- c(if (col == "cumhaz" || col == "se.cumhaz") 0 else 1, full[[col]])[i + 1L]
        expected[at$time > 52] <- NA
        expect_equal(at[[col]], expected, info = col)
    }
    black <- rossi$race == "black"
    expect_identical(at$n.risk, vapply(at$time, function(t) sum(rossi$week[black] >= t), 1L))
    expect_identical(sum(at$n.event), sum(rossi$arrest[black]))
    s <- summary(cox_survival(fit, nd), times = times)
    expect_equal(s$table$surv, at$surv)
})

test_that("aliased columns are left out of the curves", {
    d <- make_cox_data(30, 11, curve_columns)
    d$x3 <- 2 * d$x1
    fit <- cox_fit(cbind(time, status) ~ x1 + x3 + x2, data = d)
    ref <- cox_fit(cbind(time, status) ~ x1 + x2, data = d)
    nd <- data.frame(x1 = 0.5, x3 = 1, x2 = 1)
    expect_equal(as.data.frame(cox_survival(fit, nd))$se.cumhaz,
                 as.data.frame(cox_survival(ref, nd))$se.cumhaz, tolerance = 1e-10)
})

test_that("print and summary show every curve", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + prio, data = rossi)
    nd <- data.frame(fin = c("no", "yes"), prio = 2, row.names = c("no aid", "aid"))
    s <- cox_survival(fit, nd)
    out <- capture.output(print(s))
    expect_true(any(grepl("^no aid +432 +114", out)))
    expect_true(any(grepl("^aid +432 +114", out)))
    expect_true(any(grepl("95% pointwise bands on the log scale", out)))
    sm <- summary(s, times = c(10, 52))
    out <- capture.output(print(sm))
    expect_identical(sum(out %in% c("no aid", "aid")), 2L)
    expect_identical(levels(sm$table$curve), c("no aid", "aid"))
    expect_identical(sm$table$n.risk, c(418L, 322L, 418L, 322L))
    # curves at chosen times still print the medians of the full curves
    strong <- cox_survival(fit, data.frame(fin = "no", prio = 15))
    expect_false(is.na(strong$curves$median))
    at <- cox_survival(fit, data.frame(fin = "no", prio = 15), times = c(5, 50))
    tail_of <- function(x) utils::tail(capture.output(print(x)), 2L)
    expect_identical(tail_of(at), tail_of(strong))
    no_band <- cox_survival(fit, nd, conf.int = FALSE)
    expect_false("lower" %in% names(as.data.frame(no_band)))
    expect_false(any(grepl("bands", capture.output(print(no_band)))))
})

test_that("cox_survival rejects bad arguments", {
    fit <- cox_fit(cbind(week, arrest) ~ prio, data = rossi)
    expect_error(cox_survival(fit, conf.int = 1.5), "'conf.int' must be a confidence level")
    expect_error(cox_survival(fit, conf.type = "logit"), "'arg' should be one of")
    expect_error(cox_survival(fit, times = c(1, NA)), "'times' must be a non-empty vector")
    expect_error(cox_survival(fit, data.frame(prio = NA_real_), na.action = na.fail),
                 "row '1' of 'newdata' has a missing value in 'prio'")
    expect_error(cox_survival(fit, "prio"), "'newdata' must be a data frame")
})

# Many small strata (single rows, pairs, strata without events, one larger
# stratum), rows not in stratum order: every curve of a crossed profile and
# the curves at given times against the brute-force steps of its stratum.
test_that("curves of many small strata match the brute-force steps of each stratum", {
    n <- 150
    draw_strata <- function(n) sample(c(rep(1:50, 2), rep(51, 50)))
    d <- make_cox_data(n, 17, modifyList(curve_columns,
                                         list(time = grid_times(12), g = draw_strata)))
    d$status[d$g == 7] <- 0
    fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, strata = g)
    profile <- data.frame(x1 = 0.4, x2 = 1)
    s <- as.data.frame(cox_survival(fit, profile))
    at <- c(0, 2.5, 6, 11, 30)
    st <- as.data.frame(cox_survival(fit, profile, times = at))
    fails <- character(0)
    for (grp in unique(d$g)) {
        ds <- d[d$g == grp, ]
        steps <- oracle_hazard(coef(fit), cox_data(ds$time, ds$status, ds[c("x1", "x2")],
                                                   weights = ds$w))
        rows <- s[s$strata == grp, ]
        ref <- vapply(rows$time, function(t)
            oracle_curve(steps, unlist(profile), coef(fit), vcov(fit), t), c(cumhaz = 0, se = 0))
        tref <- vapply(at, function(t)
            oracle_curve(steps, unlist(profile), coef(fit), vcov(fit), t), c(cumhaz = 0, se = 0))
        trow <- st[st$strata == grp, ]
        inside <- at <= max(ds$time)
        ok <- identical(rows$time, as.double(sort(unique(ds$time[ds$status == 1])))) &&
            isTRUE(all.equal(rows$cumhaz, unname(ref["cumhaz", ]), tolerance = 1e-11)) &&
            isTRUE(all.equal(rows$se.cumhaz, unname(ref["se", ]), tolerance = 1e-10)) &&
            isTRUE(all.equal(trow$cumhaz[inside], unname(tref["cumhaz", inside]),
                             tolerance = 1e-11)) &&
            all(is.na(trow$cumhaz[!inside])) &&
            identical(trow$n.risk, vapply(at, function(t) sum(ds$time >= t), 0L)) &&
            identical(trow$n.event, as.integer(diff(c(0, vapply(at, function(t)
                sum(ds$status[ds$time <= t]), 0)))))
        if (!ok)
            fails <- c(fails, as.character(grp))
    }
    expect_identical(fails, character(0))
    curves <- cox_survival(fit, profile)$curves
    expect_identical(curves$n, as.integer(table(d$g)[as.character(curves$strata)]))
    expect_identical(curves$events,
                     as.integer(tapply(d$status, d$g, sum)[as.character(curves$strata)]))
})

# The object of full curves drops the sums per event time and summary() reads
# the table instead: it must give what evaluating the sums gives.
test_that("summaries read from the table equal the curves evaluated at those times", {
    d <- make_cox_data(80, 6, curve_columns)
    d$x1[5] <- NA
    fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, strata = g)
    nd <- data.frame(x1 = c(0.2, NA, -1), x2 = c(1, 0, 0))
    at <- c(0, 0.5, 3, 4.5, 9, 20)
    for (conf in list(list(0.9, "log"), list(0.95, "log-log"), list(0.8, "plain"),
                      list(FALSE, "log"))) {
        for (newdata in list(nd, cbind(nd, g = c("b", "a", "a")))) {
            s <- cox_survival(fit, newdata, conf.int = conf[[1L]], conf.type = conf[[2L]])
            expect_null(s$pieces$cumhaz)
            want <- Noralix:::survival_table(Noralix:::curve_pieces(fit), s$profiles, at,
                                             s$conf.int, s$conf.type)$table
            expect_identical(summary(s, times = at)$table, want)
        }
    }
})
