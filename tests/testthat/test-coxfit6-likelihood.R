fit_settings <- expand.grid(method = 0:1, scaleflag = 0:1, seed = 1:2)

data_for_seed <- function(seed) {
    if (seed == 1) make_cox_data(60, 11, tied_columns(), reference = TRUE)
    else make_cox_data(45, 12, tied_columns(4, 4), reference = TRUE)
}

test_that("the start values match explicit risk sets", {
    for (k in seq_len(nrow(fit_settings))) {
        s <- fit_settings[k, ]
        d <- data_for_seed(s$seed)
        meth <- method_name(s$method)
        for (init in list(c(0, 0, 0), c(0.4, -0.3, 0.6))) {
            label <- sprintf("method %d, scaleflag %d, seed %d, init %s", s$method,
                             s$scaleflag, s$seed, toString(init))
            fit <- call_coxfit6(coxfit6_args(d, init = init, method = s$method,
                                             scaleflag = s$scaleflag, maxiter = 0))
            expect_equal(fit$loglik, rep(oracle_loglik(init, d, meth), 2), tolerance = 1e-10,
                         label = label)
            expect_equal(fit$u, oracle_cox(init, d, meth)$score, tolerance = 1e-8, label = label)
            expect_equal(fit$imat, c(solve(oracle_cox(init, d, meth)$info)),
                         tolerance = 1e-6, label = label)
            expect_equal(fit$means, colSums(d$weights * d$x) / sum(d$weights),
                         tolerance = 1e-12, label = label)
        }
    }
})

test_that("a converged fit sits where the reference score vanishes", {
    for (k in seq_len(nrow(fit_settings))) {
        s <- fit_settings[k, ]
        d <- data_for_seed(s$seed)
        meth <- method_name(s$method)
        label <- sprintf("method %d, scaleflag %d, seed %d", s$method, s$scaleflag, s$seed)
        init <- c(0.2, 0, -0.1)
        fit <- call_coxfit6(coxfit6_args(d, init = init, method = s$method,
                                         scaleflag = s$scaleflag, maxiter = 30, eps = 1e-10))
        expect_lt(fit$iter, 30, label = label)
        expect_identical(fit$flag, 3L, label = label)
        expect_lt(max(abs(oracle_cox(fit$coef, d, meth)$score)), 1e-6, label = label)
        expect_lt(max(abs(fit$u)), 1e-8, label = label)
        expect_equal(fit$imat, c(solve(oracle_cox(fit$coef, d, meth)$info)),
                     tolerance = 1e-6, label = label)
        expect_equal(fit$loglik, c(oracle_loglik(init, d, meth), oracle_loglik(fit$coef, d, meth)),
                     tolerance = 1e-10, label = label)
        # The score test at the start is the quadratic form of the start score
        # in the start variance.
        start <- call_coxfit6(coxfit6_args(d, init = init, method = s$method, maxiter = 0))
        expect_equal(fit$sctest, sum(start$u * (matrix(start$imat, 3) %*% start$u)),
                     tolerance = 1e-10, label = label)
    }
})

test_that("Efron gives Breslow's results bit for bit when no events are tied", {
    set.seed(21)
    n <- 50
    x <- cbind(rnorm(n), rbinom(n, 1, 0.5))
    distinct <- cox_data(time = sample(n), status = rbinom(n, 1, 0.7), x = x,
                         strata = rep(1:2, 25), weights = runif(n, 0.5, 2),
                         offset = rnorm(n, sd = 0.2))
    # Censored rows share times with events, but no two events share a time.
    event_time <- sample(40)
    shared <- distinct
    shared$status <- rep(c(1L, 0L), c(40, 10))
    shared$time <- as.double(c(event_time, event_time[1:10]))
    shared$strata <- rep(1L, n)
    expect_true(any(duplicated(shared$time)))
    for (d in list(distinct, shared)) {
        for (maxiter in c(0, 20)) {
            args <- coxfit6_args(d, init = c(0.1, -0.2), maxiter = maxiter)
            expect_identical(call_coxfit6(args, method = 1L), call_coxfit6(args, method = 0L))
        }
    }
})

test_that("an iteration pass repeats the first pass bit for bit", {
    # After a non-finite trial step the second iteration evaluates the start
    # point again, this time as an iteration pass, and returns its L and u.
    d <- overflow_trial_data()
    for (method in 0:1) {
        args <- coxfit6_args(d, method = method)
        first <- call_coxfit6(args, maxiter = 0L)
        again <- call_coxfit6(args, maxiter = 5L)
        expect_identical(again$iter, 2L)
        expect_identical(again$coef, args$init)
        expect_identical(again$loglik[2], first$loglik[1])
        expect_identical(again$u, first$u)
        expect_equal(again$imat, first$imat, tolerance = 1e-12)
    }
    # Without covariates the first iteration evaluates the start point again.
    d <- make_cox_data(40, 5, tied_columns(), reference = TRUE)
    d$x <- d$x[, 0, drop = FALSE]
    for (method in 0:1) {
        fit <- call_coxfit6(coxfit6_args(d, method = method, maxiter = 3))
        expect_identical(fit$iter, 1L)
        expect_identical(fit$loglik[2], fit$loglik[1])
    }
})
