test_that("the forest plot draws each hazard ratio with its interval, model-based or robust", {
    plain <- cox_fit(cbind(week, arrest) ~ fin + age + race + prio, data = rossi)
    robust <- update(plain, robust = TRUE)
    for (fit in list(plain, robust)) {
        with_null_device({
            tab <- forest_plot(fit, level = 0.9)
            ci <- exp(confint(fit, level = 0.9))
            segs <- recorded_calls("C_segments")
            expect_equal(segs[[1L]][[1L]], unname(ci[, 1L]))
            expect_equal(segs[[1L]][[3L]], unname(ci[, 2L]))
            pts <- Filter(function(a) identical(a[[2L]], "p"), recorded_calls("C_plotXY"))
            expect_equal(pts[[1L]][[1L]]$x, unname(exp(coef(fit))))
            # the first coefficient on top
            expect_equal(pts[[1L]][[1L]]$y, 4:1)
            figures <- unlist(lapply(recorded_calls("C_mtext"), `[[`, 1L))
            expect_true(sprintf("%.2f (%.2f to %.2f)", exp(coef(fit))[["prio"]], ci["prio", 1L],
                                ci["prio", 2L]) %in% figures)
            expect_equal(tab$p.value, 2 * pnorm(-abs(coef(fit) / sqrt(diag(vcov(fit))))),
                         ignore_attr = TRUE)
        })
    }
    # a robust fit can still show its model-based intervals
    with_null_device({
        forest_plot(robust, robust = FALSE)
        segs <- recorded_calls("C_segments")
        expect_equal(segs[[1L]][[1L]], unname(exp(confint(plain))[, 1L]))
    })
    # an aliased column has no ratio to draw
    set.seed(2)
    x <- cbind(a = rnorm(60), b = rnorm(60))
    x <- cbind(x, c = x[, "a"] - x[, "b"])
    fit <- cox_fit_matrix(x, rexp(60, exp(0.5 * x[, "a"])), rbinom(60, 1, 0.8))
    with_null_device({
        tab <- forest_plot(fit)
        expect_identical(tab$term, c("a", "b"))
        labels <- unlist(lapply(recorded_calls("C_axis"), `[[`, 3L))
        expect_true(all(c("a", "b") %in% labels))
        expect_false("c" %in% labels)
        expect_equal(tab$hr, unname(exp(coef(fit, complete = FALSE))))
    })
    expect_error(with_null_device(forest_plot(plain, labels = "a")),
                 "'labels' must be a character vector with one label per estimated coefficient \\(4\\)")
    expect_error(forest_plot(plain, level = 2), "'level' must be a single number between 0 and 1")
    expect_error(forest_plot(plain, robust = TRUE), "no robust variance")
})

test_that("a drifting coefficient is an arrow and a warning, the other rows are drawn", {
    d <- rossi
    # a level without events drifts to 0; one whose rows fail before anyone
    # else's events drifts to Inf
    cases <- list(
        "to zero" = list(ifelse(d$arrest == 0 & d$age > 35, "old",
                                ifelse(d$age > 25, "mid", "young")), "grpold", -1),
        "to infinity" = list(ifelse(d$arrest == 1 & d$week <= 12, "soon",
                                    ifelse(d$age > 25, "mid", "young")), "grpsoon", 1))
    for (label in names(cases)) {
        d$grp <- factor(cases[[label]][[1L]])
        drift <- cases[[label]][[2L]]
        expect_warning(fit <- cox_fit(cbind(week, arrest) ~ grp + prio + fin, data = d),
                       "drift to infinity")
        expect_identical(fit$infinite, drift)
        rest <- setdiff(names(coef(fit)), drift)
        with_null_device({
            seen <- character(0)
            withCallingHandlers(forest_plot(fit), warning = function(w) {
                seen <<- c(seen, conditionMessage(w))
                invokeRestart("muffleWarning")
            })
            expect_identical(seen, sprintf("the hazard ratio of '%s' is not estimable (drifting to infinity); it is drawn as an arrow in the direction of its estimate",
                                           drift), label = label)
            ci <- exp(confint(fit))[rest, ]
            segs <- recorded_calls("C_segments")
            expect_equal(segs[[1L]][[1L]], unname(ci[, 1L]), label = label)
            expect_equal(segs[[1L]][[3L]], unname(ci[, 2L]), label = label)
            # the axis spans the drawable rows, and the arrow runs from 1 to its edge
            edge <- 10^graphics::par("usr")[1:2]
            lims <- range(c(ci, 1))
            expect_true(edge[1L] < lims[1L] && edge[1L] > lims[1L] / 2 &&
                        edge[2L] > lims[2L] && edge[2L] < 2 * lims[2L], label = label)
            arrow <- recorded_calls("C_arrows")[[1L]]
            expect_equal(c(arrow[[1L]], arrow[[2L]]), c(1, 4), label = label)
            expect_equal(arrow[[3L]], if (cases[[label]][[3L]] < 0) edge[1L] else edge[2L],
                         label = label)
            figures <- unlist(lapply(recorded_calls("C_mtext"), `[[`, 1L))
            expect_true(any(grepl("^not estimable \\(HR [0-9.e+-]+\\)$", figures)), label = label)
            expect_true(length(recorded_calls("C_axis")) >= 2L, label = label)
        })
    }
    # a standard error of 0 is no interval either, drifting or not
    fit <- cox_fit(cbind(week, arrest) ~ prio + fin, data = rossi)
    fit$var[1L, 1L] <- 0
    with_null_device({
        expect_warning(forest_plot(fit),
                       "the hazard ratio of 'prio' is not estimable \\(no interval a log axis can show\\)")
        expect_length(recorded_calls("C_segments")[[1L]][[1L]], 1L)
    })
})
