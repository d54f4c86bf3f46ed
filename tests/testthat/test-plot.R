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
