test_that("the 6-MP arm reproduces the published product-limit table", {
    # Klein and Moeschberger, Survival Analysis (2nd ed., 2003), Example 4.1:
    # the Kaplan-Meier estimate of the 6-MP arm with Greenwood standard errors
    km <- km_fit(cbind(time, status) ~ group, data = remission_data())
    tab <- as.data.frame(km)
    arm <- tab[tab$curve == "group=6-MP", ]
    expect_identical(arm$time, c(6, 7, 10, 13, 16, 22, 23))
    expect_identical(arm$n.risk, c(21, 17, 15, 12, 11, 7, 6))
    expect_equal(round(arm$surv, 3), c(0.857, 0.807, 0.753, 0.690, 0.627, 0.538, 0.448))
    expect_equal(round(arm$std.err, 3), c(0.076, 0.087, 0.096, 0.107, 0.114, 0.128, 0.135))
    expect_identical(km$curves$median, c(23, 8))
    expect_identical(km$curves$events, c(9, 21))
})

test_that("weighted, tied curves per group match the product over explicit risk sets", {
    d <- make_cox_data(80, 7, group_columns)
    for (weighted in c(FALSE, TRUE)) {
        km <- if (weighted) km_fit(cbind(time, status) ~ group + site, data = d, weights = w)
              else km_fit(cbind(time, status) ~ group + site, data = d)
        tab <- as.data.frame(km)
        expect_identical(levels(tab$curve), c("group=a, site=x", "group=a, site=y",
                                              "group=b, site=x", "group=b, site=y",
                                              "group=c, site=x", "group=c, site=y"))
        for (cv in levels(tab$curve)) {
            parts <- strsplit(sub("group=(.), site=(.)", "\\1 \\2", cv), " ")[[1L]]
            ds <- d[d$group == parts[1L] & d$site == parts[2L], ]
            ref <- oracle_km(ds$time, ds$status, if (weighted) ds$w else rep(1, nrow(ds)))
            got <- tab[tab$curve == cv, ]
            info <- sprintf("%s, weighted %s", cv, weighted)
            expect_equal(got$time, ref$time, info = info)
            expect_equal(got$n.risk, ref$n.risk, tolerance = 1e-13, info = info)
            expect_equal(got$n.event, ref$n.event, tolerance = 1e-13, info = info)
            expect_equal(got$surv, ref$surv, tolerance = 1e-13, info = info)
            finite <- is.finite(ref$greenwood)
            expect_equal(got$std.err[finite], ref$std.err[finite], tolerance = 1e-12,
                         info = info)
            # the log band is exp(log S -+ z se(log S)), capped at 1
            z <- qnorm(0.975)
            expect_equal(got$lower[finite], ref$surv[finite] * exp(-z * sqrt(ref$greenwood[finite])),
                         tolerance = 1e-12, info = info)
            expect_equal(got$upper[finite],
                         pmin(ref$surv[finite] * exp(z * sqrt(ref$greenwood[finite])), 1),
                         tolerance = 1e-12, info = info)
        }
    }
})

test_that("whole-number weights give the curves of the replicated rows", {
    d <- make_cox_data(50, 3, group_columns)
    d$copies <- sample(1:3, nrow(d), replace = TRUE)
    long <- d[rep(seq_len(nrow(d)), d$copies), ]
    for (type in c("log", "log-log", "plain")) {
        a <- km_fit(cbind(time, status) ~ group, data = d, weights = copies, conf.type = type)
        b <- km_fit(cbind(time, status) ~ group, data = long, conf.type = type)
        expect_equal(as.data.frame(a), as.data.frame(b), tolerance = 1e-13, info = type)
        expect_equal(a$curves$median.lower, b$curves$median.lower, info = type)
        expect_equal(a$curves$median.upper, b$curves$median.upper, info = type)
    }
})

test_that("the bands of each scale follow their textbook forms", {
    km <- km_fit(cbind(week, arrest) ~ 1, data = rossi, conf.int = 0.9, conf.type = "log-log")
    tab <- as.data.frame(km)
    ref <- oracle_km(rossi$week, rossi$arrest)
    z <- qnorm(0.95)
    # log(-log S) +- z se(log S) / |log S|, back on the survival scale
    spread <- z * sqrt(ref$greenwood) / abs(log(ref$surv))
    expect_equal(tab$lower, ref$surv^exp(spread), tolerance = 1e-12)
    expect_equal(tab$upper, ref$surv^exp(-spread), tolerance = 1e-12)
    plain <- as.data.frame(update(km, conf.type = "plain"))
    expect_equal(plain$lower, pmax(ref$surv - z * ref$std.err, 0), tolerance = 1e-12)
    expect_equal(plain$upper, pmin(ref$surv + z * ref$std.err, 1), tolerance = 1e-12)
    expect_null(as.data.frame(update(km, conf.int = FALSE))$lower)
})

test_that("summary at chosen times steps from the last event time at or before each", {
    d <- make_cox_data(80, 7, group_columns)
    km <- km_fit(cbind(time, status) ~ group, data = d, weights = w)
    times <- c(0.5, 2, 2.5, 7, 15, 1e3)
    s <- summary(km, times = times)$table
    for (g in c("a", "b", "c")) {
        ds <- d[d$group == g, ]
        ref <- oracle_km(ds$time, ds$status, ds$w)
        got <- s[s$curve == paste0("group=", g), ]
        at <- findInterval(times, ref$time)
        expected <- c(1, ref$surv)[at + 1L]
        expected[times > max(ds$time)] <- NA
        expect_equal(got$surv, expected, tolerance = 1e-13, info = g)
        expect_equal(got$n.risk, vapply(times, function(t) sum(ds$w[ds$time >= t]), 0),
                     tolerance = 1e-13, info = g)
        expect_equal(got$n.event, diff(c(0, vapply(times, function(t)
            sum(ds$w[ds$time <= t & ds$status == 1]), 0))), tolerance = 1e-13, info = g)
    }
})

test_that("quantiles are the first times the curve and its bands reach 1 - p", {
    km <- km_fit(cbind(time, status) ~ group, data = remission_data())
    q <- quantile(km, probs = c(0.25, 0.5))
    tab <- as.data.frame(km)
    for (cv in levels(tab$curve)) {
        rows <- tab[tab$curve == cv, ]
        first <- function(v, p) rows$time[which(v <= 1 - p)[1L]]
        for (p in c(0.25, 0.5)) {
            got <- q[q$curve == cv & q$prob == p, ]
            expect_identical(got$quantile, first(rows$surv, p))
            expect_identical(got$lower, first(rows$lower, p))
            expect_identical(got$upper, first(rows$upper, p))
        }
    }
    med <- q[q$prob == 0.5, ]
    expect_identical(med$quantile, km$curves$median)
    expect_identical(med$lower, km$curves$median.lower)
    expect_identical(med$upper, km$curves$median.upper)
    expect_error(quantile(km, probs = 1), "'probs' must be numbers strictly between 0 and 1")
})

test_that("subset and na.action select rows as the modelling functions do", {
    d <- rossi
    d$age[c(3, 50)] <- NA
    a <- km_fit(cbind(week, arrest) ~ fin, data = d, subset = age > 20)
    b <- km_fit(cbind(week, arrest) ~ fin, data = rossi[!is.na(d$age) & d$age > 20, ])
    expect_equal(as.data.frame(a), as.data.frame(b))
    expect_equal(a$curves$n, b$curves$n)
    expect_error(km_fit(cbind(week, arrest) ~ fin + age, data = d, na.action = na.fail),
                 "missing values")
    out <- capture.output(print(km_fit(cbind(week, arrest) ~ fin, data = rossi)))
    expect_true(any(grepl("^fin=no +216 +66", out)))
})

test_that("a strata() term groups the curves like its variables written out", {
    a <- km_fit(cbind(week, arrest) ~ fin + strata(wexp, paro), data = rossi)
    b <- km_fit(cbind(week, arrest) ~ fin + wexp + paro, data = rossi)
    expect_identical(as.data.frame(a), as.data.frame(b))
    expect_identical(a$curves, b$curves)
    expect_identical(a$variables, c("fin", "wexp", "paro"))
    expect_error(km_fit(cbind(week, arrest) ~ fin + cluster(paro), data = rossi),
                 "cluster\\(\\) has no place in this formula")
})

test_that("bad input is refused with the argument named", {
    d <- remission_data()
    cases <- list(
        list(quote(km_fit(time ~ group, data = d)), "left-hand side of 'formula'"),
        list(quote(km_fit(~ group, data = d)), "'formula' must be a two-sided formula"),
        list(quote(km_fit(cbind(time, status * 2) ~ group, data = d)),
             "'status \\* 2' must be 0 \\(censored\\) or 1"),
        list(quote(km_fit(cbind(time, status) ~ group, data = d, weights = -time)),
             "'weights' must be finite and non-negative"),
        list(quote(km_fit(cbind(time, status) ~ group, data = d, conf.int = 2)),
             "'conf.int' must be a confidence level"),
        list(quote(km_fit(cbind(time, status) ~ group * status, data = d)),
             "without interactions"))
    for (case in cases)
        expect_error(eval(case[[1L]]), case[[2L]], info = deparse1(case[[1L]]))
})

test_that("the summary at chosen times and a follow_up() response turn into data frames", {
    km <- km_fit(cbind(week, arrest) ~ fin, data = rossi)
    s <- summary(km, times = c(13, 52))
    df <- as.data.frame(s)
    expect_identical(df, s$table)
    expect_identical(as.character(df$curve), rep(c("fin=no", "fin=yes"), each = 2))
    expect_identical(rownames(as.data.frame(s, row.names = letters[1:4])), letters[1:4])
    day <- as.Date("2020-01-01")
    fu <- follow_up(day + c(0, 3), day + c(5, 9), c(1, 0))
    fd <- as.data.frame(fu)
    expect_identical(names(fd), c("start", "stop", "status"))
    expect_identical(fd$stop, day + c(5, 9))
    expect_identical(fd$status, c(1, 0))
    wait <- as.data.frame(follow_up(as.difftime(c(2, 7), units = "hours"), c(TRUE, FALSE)))
    expect_identical(names(wait), c("time", "status"))
    expect_identical(wait$time, as.difftime(c(2, 7), units = "hours"))
})
