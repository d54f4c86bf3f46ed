# Kaplan-Meier curves and log-rank tests of (start, stop] rows, against the
# textbook formulas over risk sets listed one event time at a time.

# The product-limit table of (start, stop] rows: at each event time t the
# rows with start < t <= stop, found one by one.
interval_brute_km <- function(start, stop, status, w = rep(1, length(stop)))
{
    et <- sort(unique(stop[status == 1]))
    n <- vapply(et, function(t) sum(w[start < t & t <= stop]), 0)
    d <- vapply(et, function(t) sum(w[stop == t & status == 1]), 0)
    surv <- cumprod(1 - d / n)
    g <- cumsum(d / (n * (n - d)))
    list(time = et, n.risk = n, n.event = d, surv = surv, std.err = surv * sqrt(g))
}

# Late entries, several rows per subject, tied stops, censoring at an event
# time, entries at an event time (not yet at risk there) and weights.
entry_data <- function(n = 60, seed = 11)
{
    set.seed(seed)
    entry <- round(runif(n, 0, 4))
    exit <- entry + round(rexp(n, 0.25)) + 1
    d <- data.frame(id = seq_len(n), start = entry, stop = exit,
                    status = rbinom(n, 1, 0.7), group = sample(c("a", "b", "c"), n, TRUE),
                    site = sample(c("x", "y"), n, TRUE), w = runif(n, 0.5, 2))
    # a second spell for some subjects, starting where the first ended
    again <- d[d$status == 0 & seq_len(n) %% 3 == 0, ]
    again$start <- again$stop
    again$stop <- again$start + round(rexp(nrow(again), 0.3)) + 1
    again$status <- rbinom(nrow(again), 1, 0.6)
    rbind(d, again)
}

# Right-censored rows with tied times, censoring at event times, groups,
# sites and weights.
right_censored_data <- function(n = 80, seed = 7)
{
    set.seed(seed)
    data.frame(time = round(stats::rexp(n, 0.2), 0) + 1, status = stats::rbinom(n, 1, 0.7),
               group = sample(c("a", "b", "c"), n, replace = TRUE),
               site = sample(c("x", "y"), n, replace = TRUE), w = stats::runif(n, 0.5, 2))
}

test_that("a hand-worked table: rows count from just after their start to their stop", {
    # t = 4: all but (5, 9] are at risk; t = 5: (0, 4] has left and (5, 9]
    # does not count yet; t = 8: (3, 8] and (5, 9]
    d <- data.frame(start = c(0, 0, 2, 3, 5, 1), stop = c(4, 6, 5, 8, 9, 5),
                    status = c(1, 0, 1, 1, 0, 0))
    km <- km_fit(cbind(start, stop, status) ~ 1, data = d)
    expect_identical(km$table$time, c(4, 5, 8))
    expect_identical(km$table$n.risk, c(5, 4, 2))
    expect_identical(km$table$n.event, c(1, 1, 1))
    expect_equal(km$table$surv, c(4 / 5, 3 / 5, 3 / 10), tolerance = 1e-15)
    expect_equal(km$table$std.err, km$table$surv * sqrt(cumsum(c(1 / 20, 1 / 12, 1 / 2))),
                 tolerance = 1e-15)
    s <- summary(km, times = c(2, 4.5, 5, 7))
    expect_identical(s$table$n.risk, c(3, 4, 4, 2))
    expect_equal(s$table$surv, c(1, 0.8, 0.6, 0.6))
    expect_output(print(km), "\\(start, stop\\] rows")
})

test_that("weighted, grouped curves match the product over explicit risk sets", {
    d <- entry_data()
    for (weighted in c(FALSE, TRUE)) {
        km <- if (weighted) km_fit(cbind(start, stop, status) ~ group, data = d, weights = w)
              else km_fit(cbind(start, stop, status) ~ group, data = d)
        for (g in c("a", "b", "c")) {
            r <- d[d$group == g, ]
            ref <- interval_brute_km(r$start, r$stop, r$status, if (weighted) r$w else 1 + 0 * r$w)
            tab <- km$table[km$table$curve == paste0("group=", g), ]
            expect_identical(tab$time, ref$time)
            for (v in c("n.risk", "n.event", "surv", "std.err"))
                expect_equal(tab[[v]], ref[[v]], tolerance = 1e-13, info = paste(g, v, weighted))
            at <- c(0.5, ref$time, max(r$stop) + 1)
            s <- summary(km, times = at)$table
            wr <- if (weighted) r$w else rep(1, nrow(r))
            expect_equal(s$n.risk[s$curve == paste0("group=", g)],
                         vapply(at, function(t) sum(wr[r$start < t & t <= r$stop]), 0),
                         tolerance = 1e-13)
        }
    }
})

test_that("small risk sets before heavy late entries keep their digits", {
    # early risk sets of weight about 1 while rows of weight 1e9 wait to
    # enter: a difference of running totals would keep a few digits only
    set.seed(3)
    early <- data.frame(start = 0, stop = c(1:6, 20), status = c(1, 1, 0, 1, 1, 1, 0),
                        w = runif(7, 0.1, 1.3), g = "a")
    late <- data.frame(start = 10, stop = 11:16, status = c(1, 0, 1, 1, 0, 1),
                       w = 1e9 * runif(6, 1, 2), g = "a")
    d <- rbind(early, late, transform(early, g = "b"), transform(late, g = "b", w = w / 3))
    km <- km_fit(cbind(start, stop, status) ~ 1, data = d, weights = w)
    ref <- interval_brute_km(d$start, d$stop, d$status, d$w)
    expect_equal(km$table$n.risk, ref$n.risk, tolerance = 1e-14)
    expect_equal(km$table$surv, ref$surv, tolerance = 1e-14)
    at <- c(0.5, 2.5, 5.5, 9, 10.5)
    expect_equal(summary(km, times = at)$table$n.risk,
                 vapply(at, function(t) sum(d$w[d$start < t & t <= d$stop]), 0),
                 tolerance = 1e-14)
    lr <- logrank_test(cbind(start, stop, status) ~ g, data = d, weights = w)
    brute <- oracle_logrank(d$stop, d$status, d$g, w = d$w, start = d$start)
    expect_equal(lr$table$expected, brute$expected, tolerance = 1e-13)
    expect_equal(unname(lr$var), brute$var, tolerance = 1e-12)
})

test_that("entries at time 0 give the right-censored results", {
    d <- right_censored_data()
    d$zero <- 0
    cases <- list(
        km = function(lhs, ...) km_fit(lhs, data = d, ...),
        weighted = function(lhs, ...) km_fit(lhs, data = d, weights = w, ...),
        plain_band = function(lhs, ...) km_fit(lhs, data = d, conf.type = "plain", ...))
    for (nm in names(cases)) {
        two <- cases[[nm]](cbind(time, status) ~ group + site)
        three <- cases[[nm]](cbind(zero, time, status) ~ group + site)
        expect_equal(three$table, two$table, tolerance = 1e-12, info = nm)
        expect_equal(three$curves[names(two$curves)], two$curves, tolerance = 1e-12,
                     info = nm)
        expect_equal(summary(three, times = c(0, 2.5, 7, 30))$table,
                     summary(two, times = c(0, 2.5, 7, 30))$table, tolerance = 1e-12, info = nm)
        expect_equal(quantile(three), quantile(two), tolerance = 1e-12, info = nm)
        expect_equal(tidy(three), tidy(two), tolerance = 1e-12, info = nm)
    }
    tests <- list(list(), list(rho = 1), list(rho = 0.5, gamma = 2))
    for (args in tests) for (weighted in c(FALSE, TRUE)) {
        run <- function(lhs) {
            a <- c(list(lhs, data = d, strata = d$site), args)
            if (weighted) a$weights <- d$w
            do.call(logrank_test, a)
        }
        two <- run(cbind(time, status) ~ group)
        three <- run(cbind(zero, time, status) ~ group)
        for (v in c("table", "score", "var", "chisq", "df", "p.value"))
            expect_equal(three[[v]], two[[v]], tolerance = 1e-12,
                         info = paste(v, deparse(args), weighted))
    }
})

test_that("splitting the rows at any cut points changes neither the curves nor the tests", {
    d <- right_censored_data()
    d$id <- seq_len(nrow(d))
    # cuts between, at and beyond the event times
    pw <- cox_split(d, cut = c(0.5, 2, 3.25, 7, 40), time = "time", event = "status", id = "id")
    expect_gt(nrow(pw), nrow(d))
    for (weighted in c(FALSE, TRUE)) {
        whole <- if (weighted) km_fit(cbind(time, status) ~ group, data = d, weights = w)
                 else km_fit(cbind(time, status) ~ group, data = d)
        split <- if (weighted) km_fit(cbind(start, time, status) ~ group, data = pw, weights = w)
                 else km_fit(cbind(start, time, status) ~ group, data = pw)
        expect_equal(split$table, whole$table, tolerance = 1e-12)
        times <- c(0.5, 1, 2, 3.25, 6.5, 15)
        expect_equal(summary(split, times = times)$table, summary(whole, times = times)$table,
                     tolerance = 1e-12)
        # a split is no censoring: the marks stay where the subjects leave
        expect_equal(km_steps(split, TRUE), km_steps(whole, TRUE), tolerance = 1e-12)
        for (args in list(list(), list(rho = 1, gamma = 1))) {
            a <- function(lhs, data) {
                out <- c(list(lhs, data = data, strata = data$site), args)
                if (weighted) out$weights <- data$w
                out
            }
            l1 <- do.call(logrank_test, a(cbind(time, status) ~ group, d))
            l2 <- do.call(logrank_test, a(cbind(start, time, status) ~ group, pw))
            expect_equal(l2$chisq, l1$chisq, tolerance = 1e-12)
            expect_equal(l2$var, l1$var, tolerance = 1e-12)
            expect_equal(l2$table[c("observed", "expected")], l1$table[c("observed", "expected")],
                         tolerance = 1e-12)
        }
    }
})

test_that("the log-rank family matches the tables of every event time over (start, stop] risk sets", {
    d <- entry_data()
    cases <- expand.grid(weighted = c(FALSE, TRUE), stratified = c(FALSE, TRUE),
                         fh = 1:3, stringsAsFactors = FALSE)
    fh <- list(c(0, 0), c(1, 0), c(0.5, 1.5))
    for (i in seq_len(nrow(cases))) {
        cs <- cases[i, ]
        rg <- fh[[cs$fh]]
        w <- if (cs$weighted) d$w else rep(1, nrow(d))
        strata <- if (cs$stratified) d$site else rep("all", nrow(d))
        a <- list(follow_up(start, stop, status) ~ group, data = d, rho = rg[1L],
                  gamma = rg[2L])
        if (cs$weighted) a$weights <- d$w
        if (cs$stratified) a$strata <- d$site
        lr <- do.call(logrank_test, a)
        ref <- oracle_logrank(d$stop, d$status, d$group, strata, w, rg[1L], rg[2L],
                              start = d$start)
        info <- paste(names(cs), cs, collapse = " ")
        expect_equal(lr$table$observed, ref$observed, tolerance = 1e-12, info = info)
        expect_equal(lr$table$expected, ref$expected, tolerance = 1e-12, info = info)
        expect_equal(unname(lr$score), ref$score, tolerance = 1e-12, info = info)
        expect_equal(unname(lr$var), ref$var, tolerance = 1e-12, info = info)
        expect_equal(lr$chisq, ref$chisq, tolerance = 1e-10, info = info)
        expect_identical(lr$df, 2L)
    }
})

test_that("without ties the log-rank test is the score test of the (start, stop] Cox fit", {
    set.seed(5)
    n <- 150
    start <- runif(n, 0, 2)
    d <- data.frame(start = start, stop = start + rexp(n) * rep(c(1, 1.6, 2.4), 50),
                    status = rbinom(n, 1, 0.8), arm = rep(c("p", "q", "r"), 50))
    lr <- logrank_test(cbind(start, stop, status) ~ arm, data = d)
    fit <- cox_fit(cbind(start, stop, status) ~ arm, data = d, ties = "breslow")
    expect_equal(lr$chisq, fit$score, tolerance = 1e-10)
})

test_that("a time when nobody is at risk stops the curve, with a warning", {
    # (5, 6] holds nobody; the events at 9 and 12 come after it
    d <- data.frame(start = c(0, 0, 6, 6, 7), stop = c(3, 5, 9, 10, 12),
                    status = c(1, 0, 1, 0, 1), g = "a")
    expect_warning(km <- km_fit(cbind(start, stop, status) ~ 1, data = d),
                   "nobody is at risk in \\(5, 6\\]: the curve stops at 5, leaving out 2 later event times")
    expect_identical(km$table$time, 3)
    expect_identical(km$curves$end, 5)
    s <- summary(km, times = c(4, 5, 5.5, 9))$table
    expect_equal(s$surv, c(0.5, 0.5, NA, NA))
    expect_equal(s$n.event, c(1, 0, NA, NA))
    expect_equal(s$n.risk, c(1, 1, 0, 3))
    # only the curve with the gap stops; a gap without later events still
    # ends the curve, as its later rows are not followed from the start
    two <- rbind(d, data.frame(start = c(0, 1, 2), stop = c(11, 8, 4), status = c(0, 1, 1),
                               g = "b"))
    two <- rbind(two, data.frame(start = 14, stop = 15, status = 0, g = "b"))
    expect_warning(km2 <- km_fit(cbind(start, stop, status) ~ g, data = two),
                   "\\(5, 6\\] in curve 'g=a': the curve stops at 5, leaving out 2 later event times; nobody is at risk in \\(11, 14\\] in curve 'g=b': the curve stops at 11\\.")
    expect_equal(km2$curves$end, c(5, 11))
    b <- km2$table[km2$table$curve == "g=b", ]
    ref <- interval_brute_km(two$start[two$g == "b"], two$stop[two$g == "b"],
                             two$status[two$g == "b"])
    expect_equal(b$surv, ref$surv)
    # the log-rank test compares the groups at each time and needs no
    # curve across the gap
    expect_silent(lr <- logrank_test(cbind(start, stop, status) ~ g, data = two, rho = 1))
    ref <- oracle_logrank(two$stop, two$status, two$g, rho = 1, start = two$start)
    expect_equal(lr$chisq, ref$chisq, tolerance = 1e-12)
    expect_silent(late <- km_fit(cbind(start, stop, status) ~ 1, data = d[-(1:2), ]))
    # a curve of late entries is drawn from its earliest entry
    expect_identical(km_steps(late, TRUE)[[1L]]$x[1L], 6)
    # a row of weight zero holds nobody at risk across the gap
    held <- rbind(d, data.frame(start = 4, stop = 7, status = 0, g = "a"))
    expect_warning(km_fit(cbind(start, stop, status) ~ 1, data = held,
                          weights = c(1, 1, 1, 1, 1, 0)),
                   "nobody is at risk in \\(5, 6\\]")
    expect_silent(km_fit(cbind(start, stop, status) ~ 1, data = held))
    # late entry can leave one group alone in every risk set: nothing to test
    alone <- data.frame(start = c(0, 1, 2), stop = c(3, 4, 5), status = c(0, 1, 0),
                        g = c("a", "b", "b"))
    expect_warning(lr <- logrank_test(cbind(start, stop, status) ~ g, data = alone),
                   "no variance at any event time .*holds a single group")
    expect_identical(c(lr$chisq, lr$df), c(0, 0))
})

test_that("bad (start, stop] data are refused as the Cox fit refuses them", {
    d <- data.frame(start = c(0, 2, 1, 0), stop = c(3, 2, 4, 5), status = c(1, 0, 1, 1),
                    g = c("a", "b", "a", "b"))
    swapped <- transform(d, start = stop + 1)
    inf <- transform(d, start = c(0, -Inf, 1, 0))
    bad <- list(
        list(cbind(start, stop, status) ~ g, d, "observation 2 is \\(2, 2\\]"),
        list(cbind(start, stop, status) ~ g, swapped, "are the two columns swapped"),
        list(cbind(start, stop, status) ~ g, inf, "'start' must be finite, but observation 2"),
        list(cbind(status, start, stop) ~ g, d, "start, stop and status, in that order"),
        list(cbind(start, stop, g == "a", status) ~ 1, d, "two-column matrix .* or a three-column one"))
    for (b in bad) {
        cox <- tryCatch(cox_fit(b[[1L]], data = b[[2L]]), error = conditionMessage)
        expect_match(cox, b[[3L]])
        for (f in list(km_fit, logrank_test))
            expect_error(f(b[[1L]], data = b[[2L]]), b[[3L]])
        if (!grepl("three-column one", b[[3L]]))
            expect_identical(tryCatch(km_fit(b[[1L]], data = b[[2L]]), error = conditionMessage),
                             cox)
    }
    expect_error(km_fit(follow_up(start, stop, status) ~ g, data = d),
                 "'start' must be less than 'stop' on every row, but observation 2")
})

test_that("the number-at-risk table counts the rows with start < t <= stop", {
    d <- data.frame(start = c(0, 0, 2, 3, 5, 1), stop = c(4, 6, 5, 8, 9, 5),
                    status = c(1, 0, 1, 1, 0, 0), g = rep(c("a", "b"), 3))
    km <- km_fit(cbind(start, stop, status) ~ g, data = d)
    with_null_device({
        plot(km, risk.table = TRUE, xlim = c(0, 10))
        ticks <- graphics::axTicks(1L)
        counts <- Filter(function(a) length(a[[1L]]) == length(ticks),
                         recorded_calls("C_mtext"))
        expect_length(counts, 2L)
        for (j in 1:2) {
            r <- d[d$g == c("a", "b")[j], ]
            # where the follow-up begins, the rows that begin there
            expect_identical(counts[[j]][[1L]],
                             as.character(vapply(ticks, function(t)
                                 sum(r$start < t & t <= r$stop |
                                     t == min(r$start) & r$start == t), 0L)))
        }
    })
})

test_that("counts off the axis ticks get a line of their times", {
    km <- km_fit(cbind(week, arrest) ~ fin, data = rossi)
    time_line <- function(...) with_null_device({
        plot(km, risk.table = TRUE, ...)
        # the times and their label are the lines in italics
        Filter(function(a) isTRUE(a[[10L]] == 3),
               recorded_calls("C_mtext"))
    })
    off <- time_line(risk.times = c(0, 13, 26, 39, 52))
    expect_length(off, 2L)
    expect_identical(off[[1L]][[1L]], c("0", "13", "26", "39", "52"))
    expect_equal(off[[1L]][[5L]], c(0, 13, 26, 39, 52))
    expect_length(time_line(risk.times = c(0, 20, 40)), 0L)
    expect_length(time_line(), 0L)
    # on a log axis the ticks are not the times written on it
    expect_length(time_line(fun = "cloglog", risk.times = c(1, 10)), 2L)
})
