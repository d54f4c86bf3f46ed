step_calls <- function()
    Filter(function(a) identical(a[[2L]], "s"), recorded_calls("C_plotXY"))

test_that("plot draws one step function per curve, through the curve's rows", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + prio, data = rossi)
    nd <- data.frame(fin = c("no", "yes"), prio = c(3, 1), row.names = c("no aid", "aid"))
    s <- cox_survival(fit, nd)
    tab <- as.data.frame(s)
    with_null_device({
        plot(s, col = c("red", "blue"), lty = c(1, 3))
        steps <- step_calls()
        expect_length(steps, 2L)
        for (j in 1:2) {
            rows <- tab[tab$profile == j, ]
            xy <- steps[[j]][[1L]]
            expect_equal(xy$x, c(0, rows$time, 52))
            expect_equal(xy$y, c(1, rows$surv, rows$surv[nrow(rows)]))
            expect_identical(steps[[j]][[5L]], c("red", "blue")[j])
            expect_identical(steps[[j]][[4L]], c(1, 3)[j])
        }
        text_args <- unlist(lapply(recorded_calls("C_text"), `[[`, 2L))
        expect_true(all(c("no aid", "aid") %in% text_args))
        titles <- unlist(recorded_calls("C_title"))
        expect_true(all(c("Time", "Survival probability") %in% titles))
    })
})

test_that("bands add two step functions per curve and are on by default for one curve", {
    fit <- cox_fit(cbind(week, arrest) ~ prio, data = rossi)
    s <- cox_survival(fit)
    with_null_device({
        plot(s, xlab = "Weeks")
        steps <- step_calls()
        expect_length(steps, 3L)
        tab <- as.data.frame(s)
        expect_equal(steps[[2L]][[1L]]$y[-1L], c(tab$lower, tab$lower[nrow(tab)]))
        expect_equal(steps[[3L]][[1L]]$y[-1L], c(tab$upper, tab$upper[nrow(tab)]))
        expect_identical(steps[[2L]][[4L]], 2)
        # a single curve needs no legend
        expect_length(recorded_calls("C_text"), 0L)
        expect_true("Weeks" %in% unlist(recorded_calls("C_title")))
    })
    with_null_device({
        plot(s, conf.int = FALSE)
        expect_length(step_calls(), 1L)
        lines(cox_survival(fit, data.frame(prio = c(0, 10))), conf.int = TRUE, col = "grey")
        expect_length(step_calls(), 1L + 2L * 3L)
    })
    expect_error(with_null_device(plot(cox_survival(fit, conf.int = FALSE), conf.int = TRUE)),
                 "computed without confidence bands")
})

test_that("plot of a stratified fit draws the means curve of every stratum", {
    fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, strata = paro)
    b <- cox_baseline(fit)
    with_null_device({
        plot(fit, legend.pos = "topright")
        steps <- step_calls()
        expect_length(steps, 2L)
        expect_equal(steps[[1L]][[1L]]$y[-1L], c(b$surv[b$strata == "no"],
                                                 tail(b$surv[b$strata == "no"], 1)))
        expect_equal(steps[[2L]][[1L]]$y[-1L], c(b$surv[b$strata == "yes"],
                                                 tail(b$surv[b$strata == "yes"], 1)))
        text_args <- unlist(lapply(recorded_calls("C_text"), `[[`, 2L))
        expect_true(all(c("paro=no", "paro=yes") %in% text_args))
    })
})

test_that("curves at chosen times start at the first of them and end with follow-up", {
    fit <- cox_fit(cbind(week, arrest) ~ prio, data = rossi)
    s <- cox_survival(fit, times = c(10, 20, 70), conf.int = FALSE)
    with_null_device({
        plot(s, legend = FALSE)
        xy <- step_calls()[[1L]][[1L]]
        expect_equal(xy$x, c(10, 20, 52))
        # nothing is drawn at survival 1 before the first chosen time
        tab <- as.data.frame(s)
        expect_equal(xy$y, c(tab$surv[1:2], tab$surv[2L]))
        expect_lt(xy$y[1L], 1)
    })
})

test_that("Kaplan-Meier curves are drawn on each scale from the estimate itself", {
    km <- km_fit(cbind(week, arrest) ~ 1, data = rossi)
    ref <- oracle_km(rossi$week, rossi$arrest)
    z <- qnorm(0.975)
    lo <- ref$surv * exp(-z * sqrt(ref$greenwood))
    hi <- pmin(ref$surv * exp(z * sqrt(ref$greenwood)), 1)
    scales <- list(surv = list(function(s) s, lo, hi),
                   event = list(function(s) 1 - s, hi, lo),
                   cumhaz = list(function(s) -log(s), hi, lo),
                   cloglog = list(function(s) log(-log(s)), hi, lo))
    for (fun in names(scales)) {
        f <- scales[[fun]][[1L]]
        with_null_device({
            plot(km, fun = fun, conf.int = TRUE)
            steps <- step_calls()
            expect_length(steps, 3L)
            xy <- steps[[1L]][[1L]]
            if (fun == "cloglog") {
                # no survival 1 and no time 0 on a log-log plot
                expect_equal(xy$x, c(ref$time, 52), info = fun)
                expect_equal(xy$y, f(c(ref$surv, ref$surv[length(ref$surv)])), info = fun)
                expect_true(graphics::par("xlog"))
            } else {
                expect_equal(xy$x, c(0, ref$time, 52), info = fun)
                expect_equal(xy$y, f(c(1, ref$surv, ref$surv[length(ref$surv)])), info = fun)
            }
            # the lower band on the new scale comes from the bound that stays below
            band <- steps[[2L]][[1L]]$y
            expect_equal(band[length(band) - 1L], f(scales[[fun]][[2L]][length(lo)]),
                         tolerance = 1e-12, info = fun)
            expect_equal(steps[[3L]][[1L]]$y[length(band) - 1L],
                         f(scales[[fun]][[3L]][length(lo)]), tolerance = 1e-12, info = fun)
        })
    }
    expect_error(plot(km, fun = "hazard"), "'arg' should be one of")
    # the model's curves go through the same scales, from their own columns
    s <- cox_survival(cox_fit(cbind(week, arrest) ~ prio, data = rossi))
    tab <- as.data.frame(s)
    with_null_device({
        plot(s, fun = "cumhaz", conf.int = FALSE)
        expect_equal(step_calls()[[1L]][[1L]]$y, c(0, tab$cumhaz, tab$cumhaz[nrow(tab)]),
                     tolerance = 1e-12)
        lines(km, fun = "cumhaz", col = "red", mark.time = FALSE)
        added <- step_calls()[[2L]]
        expect_equal(added[[1L]]$y, -log(c(1, ref$surv, ref$surv[length(ref$surv)])))
        expect_identical(added[[5L]], "red")
    })
})

test_that("censoring marks sit on the curve at every censored time", {
    d <- remission_data()
    km <- km_fit(cbind(time, status) ~ group, data = d)
    ref <- oracle_km(d$time[1:21], d$status[1:21])
    with_null_device({
        plot(km)
        marks <- Filter(function(a) identical(a[[2L]], "p"), recorded_calls("C_plotXY"))
        expect_length(marks, 1L)
        xy <- marks[[1L]][[1L]]
        expect_equal(xy$x, c(6, 9, 10, 11, 17, 19, 20, 25, 32, 34, 35))
        expect_equal(xy$y, c(1, ref$surv)[findInterval(xy$x, ref$time) + 1L])
    })
    with_null_device({
        plot(km, mark.time = FALSE)
        expect_length(Filter(function(a) identical(a[[2L]], "p"), recorded_calls("C_plotXY")), 0L)
    })
    with_null_device({
        plot(km, mark.time = c(5, 30))
        marks <- Filter(function(a) identical(a[[2L]], "p"), recorded_calls("C_plotXY"))
        expect_length(marks, 2L)
        # the placebo arm ends at week 23, so only its mark at 5 is drawn
        expect_equal(marks[[1L]][[1L]]$x, c(5, 30))
        expect_equal(marks[[1L]][[1L]]$y, c(1, ref$surv[7L]))
        expect_equal(marks[[2L]][[1L]]$x, 5)
        expect_equal(marks[[2L]][[1L]]$y, 12 / 21)
    })
    expect_error(with_null_device(plot(km, mark.time = "yes")),
                 "'mark.time' must be TRUE, FALSE or a vector of finite times")
})

test_that("more than eight curves get distinct colour and line-type pairs", {
    set.seed(4)
    d <- data.frame(time = rexp(240), status = 1, g = rep(sprintf("g%02d", 1:12), 20))
    with_null_device({
        styles <- plot(km_fit(cbind(time, status) ~ g, data = d), mark.time = FALSE)
        steps <- step_calls()
        expect_length(steps, 12L)
        pairs <- vapply(steps, function(a) paste(a[[5L]], a[[4L]]), "")
        expect_identical(anyDuplicated(pairs), 0L)
        expect_identical(length(unique(vapply(steps, `[[`, "", 5L))), 8L)
        expect_identical(pairs, paste(styles$col, styles$lty))
    })
})

test_that("the legend goes where the curves leave room", {
    legend_y <- function(data) with_null_device({
        plot(km_fit(cbind(time, status) ~ g, data = data), mark.time = FALSE)
        recorded_calls("C_text")[[1L]][[1L]]$y
    })
    set.seed(9)
    # curves that fall to zero early leave the top right free; curves that
    # stay near one leave the bottom free
    early <- data.frame(time = c(rexp(60, 3), 10), status = c(rep(1, 60), 0),
                        g = c(rep(c("a", "b"), 30), "a"))
    late <- data.frame(time = 1:60, status = rep(0:1, c(50, 10)), g = rep(c("a", "b"), 30))
    expect_true(all(legend_y(early) > 0.5))
    expect_true(all(legend_y(late) < 0.5))
})

test_that("the number-at-risk table counts the rows still followed at each tick", {
    km <- km_fit(cbind(week, arrest) ~ fin, data = rossi)
    with_null_device({
        plot(km, risk.table = TRUE, risk.times = c(0, 13, 26, 39, 52))
        lines <- recorded_calls("C_mtext")
        counts <- Filter(function(a) length(a[[1L]]) == 5L, lines)
        # these times are not the axis ticks: a line of them comes first
        expect_length(counts, 3L)
        expect_identical(counts[[1L]][[1L]], c("0", "13", "26", "39", "52"))
        counts <- counts[-1L]
        for (j in 1:2) {
            arm <- rossi[rossi$fin == c("no", "yes")[j], ]
            expect_identical(counts[[j]][[1L]],
                             as.character(vapply(c(0, 13, 26, 39, 52),
                                                 function(t) sum(arm$week >= t), 0L)))
            expect_equal(counts[[j]][[5L]], c(0, 13, 26, 39, 52))
        }
        labels <- unlist(lapply(lines, `[[`, 1L))
        expect_true(all(c("Number at risk", "fin=no", "fin=yes") %in% labels))
    })
    # on the log axis of the log-log scale the labels still sit at the left
    # edge of the plot
    with_null_device({
        plot(km, fun = "cloglog", risk.table = TRUE)
        edge <- 10^graphics::par("usr")[1L]
        labels <- Filter(function(a) a[[1L]][1L] %in% c("fin=no", "Number at risk"),
                         recorded_calls("C_mtext"))
        expect_length(labels, 2L)
        for (a in labels)
            expect_equal(a[[5L]], edge)
    })
    # the margins are given back
    with_null_device({
        mar <- graphics::par("mar")
        plot(km, risk.table = TRUE)
        expect_identical(graphics::par("mar"), mar)
    })
    fit <- cox_fit(cbind(week, arrest) ~ prio, data = rossi)
    with_null_device({
        plot(cox_survival(fit), risk.table = TRUE, risk.times = c(10, 30))
        counts <- Filter(function(a) length(a[[1L]]) == 2L, recorded_calls("C_mtext"))
        expect_identical(counts[[1L]][[1L]], as.character(c(sum(rossi$week >= 10),
                                                           sum(rossi$week >= 30))))
    })
    expect_error(with_null_device(plot(km, risk.table = NA)), "'risk.table' must be TRUE or FALSE")
})
