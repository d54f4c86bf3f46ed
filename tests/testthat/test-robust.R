test_that("duplicating every row, clustered by the original row, leaves the robust variance unchanged (Breslow)", {
    dat <- make_cox_data(30, 2, diag_columns)
    dat$id <- seq_len(nrow(dat))
    one <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, weights = w, strata = g,
                   ties = "breslow", robust = TRUE)
    two <- cox_fit(cbind(time, status) ~ x1 + x2, data = rbind(dat, dat), weights = w,
                   strata = g, cluster = id, ties = "breslow", robust = TRUE)
    expect_equal(coef(two), coef(one), tolerance = 1e-8)
    expect_equal(vcov(two), vcov(one), tolerance = 1e-8)
    expect_equal(two$var, one$var / 2, tolerance = 1e-8)
    # without the clusters the duplicates count as independent and the
    # variance halves
    unclustered <- cox_fit(cbind(time, status) ~ x1 + x2, data = rbind(dat, dat), weights = w,
                           strata = g, ties = "breslow", robust = TRUE)
    expect_equal(vcov(unclustered), vcov(one) / 2, tolerance = 1e-8)
})

test_that("the robust variance is the cross product of dfbeta summed within clusters", {
    dat <- make_cox_data(40, 4, diag_columns)
    dat$cl <- rep(1:7, length.out = nrow(dat))
    for (ties in c("breslow", "efron")) {
        plain <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, weights = w, offset = off,
                         ties = ties)
        db <- residuals(plain, "dfbeta")
        rob <- update(plain, robust = TRUE)
        expect_equal(rob$robust_var, crossprod(db), tolerance = 1e-10)
        clu <- update(plain, robust = TRUE, cluster = cl)
        expect_equal(clu$robust_var, crossprod(rowsum(db, dat$cl)), tolerance = 1e-10)
        expect_identical(vcov(clu), clu$robust_var)
        expect_identical(vcov(clu, robust = FALSE), plain$var)
    }
})

test_that("the robust score test uses the score residuals at the initial values", {
    dat <- make_cox_data(40, 6, diag_columns)
    x <- cbind(x1 = dat$x1, x2 = dat$x2)
    for (init in list(c(0, 0), c(0.3, -0.2))) {
        fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, weights = w, ties = "efron",
                       robust = TRUE, init = init)
        ref <- oracle_residuals(init, cox_data(dat$time, dat$status, x, weights = dat$w), "efron")
        L <- ref$score * dat$w
        u <- colSums(L)
        expect_equal(fit$robust_score, drop(u %*% solve(crossprod(L), u)), tolerance = 1e-9)
    }
})

test_that("summary reports robust standard errors and tests", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi, robust = TRUE)
    s <- summary(fit)
    expect_equal(unname(s$coefficients[, "robust se"]), unname(sqrt(diag(fit$robust_var))))
    expect_equal(unname(s$coefficients[, "se(coef)"]), unname(sqrt(diag(fit$var))))
    out <- capture.output(print(s))
    expect_true(any(grepl("Robust Wald test", out)))
    expect_true(any(grepl("Robust score test", out)))
    expect_true(any(grepl("^Concordance", out)))
})
