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
