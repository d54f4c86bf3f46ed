test_that("the fit maximises the brute-force partial likelihood", {
    d <- make_cox_data()
    for (ties in c("efron", "breslow")) {
        fit <- cox_fit(cbind(time, status) ~ a + b + g, data = d, strata = s, weights = w,
                       offset = off, ties = ties)
        x <- model.matrix(fit)
        f <- function(b) oracle_loglik(b, cox_data(d$time, d$status, x, d$s, d$w, d$off), ties)
        beta <- coef(fit)
        expect_equal(fit$loglik[2], f(beta), tolerance = 1e-10)
        expect_equal(fit$loglik[1], f(0 * beta), tolerance = 1e-10)
        expect_equal(numeric_gradient(f, beta), numeric(length(beta)), tolerance = 1e-5)
        expect_equal(unname(fit$var), solve(-numeric_hessian(f, beta)), tolerance = 1e-4)
    }
})

test_that("cox_fit equals the native routine on the same prepared data", {
    fit <- cox_fit(rossi_formula, data = rossi)
    x <- model.matrix(fit)
    ord <- order(rossi$week)
    n <- nrow(rossi)
    ctl <- cox_control()
    raw <- .Call("coxfit6", ctl$maxiter, as.double(rossi$week[ord]),
                 as.integer(rossi$arrest[ord]), x[ord, ], numeric(n), rep(1, n),
                 c(integer(n - 1), 1L), 1L, ctl$eps, ctl$toler, numeric(ncol(x)), 1L)
    expect_identical(unname(coef(fit)), raw$coef)
    expect_identical(unname(fit$var), matrix(raw$imat, ncol(x)))
    expect_identical(fit$loglik, raw$loglik)
    expect_identical(fit$score, raw$sctest)
    expect_identical(fit$iter, raw$iter)
    expect_identical(unname(fit$means), raw$means)
    lp <- drop(sweep(x, 2, raw$means) %*% raw$coef)
    expect_equal(unname(fit$linear.predictors), unname(lp), tolerance = 1e-12)
    expect_true(fit$converged)
    expect_identical(c(fit$n, fit$nevent), c(432L, 114L))
})

test_that("the row order of the input does not change the fit", {
    d <- make_cox_data(80, 3)
    set.seed(5)
    perm <- sample(nrow(d))
    f1 <- cox_fit(cbind(time, status) ~ a + g, data = d, strata = s, weights = w)
    f2 <- cox_fit(cbind(time, status) ~ a + g, data = d[perm, ], strata = s, weights = w)
    expect_equal(coef(f1), coef(f2), tolerance = 1e-12)
    expect_equal(f1$var, f2$var, tolerance = 1e-12)
    expect_equal(f1$loglik, f2$loglik, tolerance = 1e-12)
    # per-observation results follow the rows they belong to
    expect_equal(f2$linear.predictors, f1$linear.predictors[perm], tolerance = 1e-12)
    expect_identical(f2$y, f1$y[perm, ])
    expect_identical(f2$strata, f1$strata[perm])
})

test_that("factors, interactions and transformations give the columns lm gives", {
    d <- make_cox_data(70, 7)
    d$h <- factor(sample(c("p", "q"), nrow(d), TRUE))
    rhs_cases <- list(~ g, ~ a * g, ~ g:h, ~ poly(a, 2) + h, ~ a + I(b^2) + g:a, ~ h * g - g)
    for (rhs in rhs_cases) {
        f <- update(rhs, cbind(time, status) ~ .)
        fit <- cox_fit(f, data = d, x = TRUE)
        ref <- model.matrix(lm(update(rhs, time ~ .), data = d))
        ref <- ref[, colnames(ref) != "(Intercept)", drop = FALSE]
        expect_identical(colnames(fit$x), colnames(ref), info = deparse(rhs))
        expect_equal(unclass(fit$x)[, ], ref[, ], ignore_attr = TRUE, info = deparse(rhs))
        expect_identical(names(coef(fit)), colnames(ref))
        expect_equal(model.matrix(fit), fit$x)
    }
    ctr <- cox_fit(cbind(time, status) ~ g, data = d)
    expect_identical(ctr$contrasts, list(g = "contr.treatment"))
    expect_identical(ctr$xlevels, list(g = c("u", "v", "w")))
})

test_that("cox_fit_matrix gives the formula fit and checks its input shape", {
    fit <- cox_fit(rossi_formula, data = rossi)
    x <- model.matrix(fit)
    mfit <- cox_fit_matrix(x, rossi$week, rossi$arrest)
    expect_equal(coef(mfit), coef(fit), tolerance = 1e-14)
    expect_equal(unname(mfit$linear.predictors), unname(fit$linear.predictors),
                 tolerance = 1e-14)
    one <- cox_fit_matrix(rossi$age, rossi$week, rossi$arrest == 1)
    expect_named(coef(one), "x")
    expect_error(cox_fit_matrix(rossi[, c("age", "prio")], rossi$week, rossi$arrest),
                 "numeric matrix, not a data frame")
})

test_that("strata, weights, offset and init are honoured", {
    d <- make_cox_data(90, 9)
    x <- cbind(a = d$a, b = d$b)
    base <- cox_fit_matrix(x, d$time, d$status, strata = d$s, weights = d$w, offset = d$off)
    f <- function(b) oracle_loglik(b, cox_data(d$time, d$status, x, d$s, d$w, d$off))
    expect_equal(base$loglik[2], f(coef(base)), tolerance = 1e-10)
    expect_identical(levels(base$strata), c("1", "2"))
    started <- cox_fit_matrix(x, d$time, d$status, strata = d$s, weights = d$w,
                              offset = d$off, init = coef(base))
    expect_equal(coef(started), coef(base), tolerance = 1e-7)
    expect_equal(started$loglik[1], base$loglik[2], tolerance = 1e-10)
    # integer weights are case replication
    rep_rows <- rep(seq_len(nrow(d)), times = 1 + (seq_len(nrow(d)) %% 3))
    weighted <- cox_fit_matrix(x, d$time, d$status, weights = 1 + (seq_len(nrow(d)) %% 3),
                               ties = "breslow")
    copied <- cox_fit_matrix(x[rep_rows, ], d$time[rep_rows], d$status[rep_rows],
                             ties = "breslow")
    expect_equal(coef(weighted), coef(copied), tolerance = 1e-9)
    # strata through interaction() of two grouping columns
    two <- cox_fit(cbind(time, status) ~ a, data = d, strata = interaction(s, g))
    expect_identical(nlevels(two$strata), length(unique(paste(d$s, d$g))))
})

test_that("a model without covariates gives the likelihood of the offset alone", {
    d <- make_cox_data(40, 2)
    fit <- cox_fit(cbind(time, status) ~ 1, data = d, offset = off)
    expect_length(coef(fit), 0)
    expect_equal(fit$loglik, rep(oracle_loglik(numeric(0), cox_data(d$time, d$status,
                                                                    offset = d$off)), 2),
                 tolerance = 1e-12)
    expect_equal(unname(fit$linear.predictors), d$off)
    expect_output(print(fit), "without covariates")
    expect_output(print(summary(fit)), "No covariates")
})

test_that("missing values go through na.action", {
    d <- make_cox_data(50, 4)
    d$a[c(3, 10)] <- NA
    d$w[5] <- NA
    omit <- cox_fit(cbind(time, status) ~ a + b, data = d, weights = w)
    expect_identical(omit$n, 47L)
    expect_identical(as.vector(omit$na.action), c(3L, 5L, 10L))
    ref <- cox_fit(cbind(time, status) ~ a + b, data = d[-c(3, 5, 10), ], weights = w)
    expect_equal(coef(omit), coef(ref))
    excl <- cox_fit(cbind(time, status) ~ a + b, data = d, weights = w, na.action = na.exclude)
    lp <- predict(excl)
    expect_length(lp, 50)
    expect_true(all(is.na(lp[c(3, 5, 10)])))
    expect_error(cox_fit(cbind(time, status) ~ a + b, data = d, na.action = na.fail),
                 "missing values")
})

test_that("a covariate matrix without columns fits the model of the offset alone", {
    time <- c(5, 1, 4, 2, 3, 8, 6, 7, 9, 10, 12, 11, 13, 15, 14, 16, 18, 17)
    status <- rep(c(1, 1, 0), 6)
    fit <- cox_fit_matrix(matrix(0, length(time), 0), time, status)
    expect_length(coef(fit), 0)
    expect_equal(fit$loglik[1], fit$loglik[2])
    expect_equal(fit$loglik[2], cox_fit(cbind(time, status) ~ 1)$loglik[2])
})

test_that("the sort order of large tied data is the stable order of the times", {
    # above the size where tied times are sorted through their ranks
    set.seed(31)
    n <- 70000L
    time <- sample(c(-0, 0, round(runif(200), 2)), n, replace = TRUE)
    strata <- sample.int(3L, n, replace = TRUE)
    cases <- list(tied = time, continuous = runif(n), few_ties_late = c(runif(9000), time[-(1:9000)]))
    for (name in names(cases)) {
        t <- cases[[name]]
        expect_identical(Noralix:::fit_order(t, NULL), order(t, method = "radix"), info = name)
        expect_identical(Noralix:::fit_order(t, strata), order(strata, t, method = "radix"),
                         info = name)
    }
    expect_null(Noralix:::fit_order(sort(time), NULL))
})

test_that("the model matrix of plain numeric terms is the one model.matrix() gives", {
    d <- make_cox_data(50, 9, curve_columns)
    d$k <- as.integer(seq_len(nrow(d)) %% 4L)
    d$x1[3] <- NA
    forms <- list(cbind(time, status) ~ x1 + k,
                  cbind(time, status) ~ k + I(x1^2) + offset(x2) + strata(g),
                  cbind(time, status) ~ x1 * k,
                  cbind(time, status) ~ x1 + factor(k))
    for (f in forms) {
        fit <- cox_fit(f, data = d, x = TRUE)
        mf <- model.frame(fit)
        tt <- terms(fit)
        if (!is.null(fit$specials))
            tt <- fit$terms
        attr(tt, "intercept") <- 1L
        full <- model.matrix(tt, mf)
        want <- full[, -1L, drop = FALSE]
        attr(want, "assign") <- attr(full, "assign")[-1L]
        attr(want, "contrasts") <- attr(full, "contrasts")
        expect_identical(unclass(fit$x)[seq_along(want)], as.vector(want), info = deparse(f))
        expect_identical(dimnames(fit$x), dimnames(want), info = deparse(f))
        expect_identical(attr(fit$x, "assign"), attr(want, "assign"), info = deparse(f))
        bare <- cox_fit(f, data = d)
        kept <- want
        dimnames(kept) <- list(NULL, colnames(want))
        attr(kept, "assign") <- NULL
        attr(kept, "contrasts") <- NULL
        expect_identical(bare$model_matrix, kept)
        expect_identical(names(bare$linear.predictors), rownames(want))
    }
})
