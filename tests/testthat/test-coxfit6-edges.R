result_names <- c("coef", "means", "u", "imat", "loglik", "sctest", "iter", "flag")

test_that("the result is a list of eight typed components", {
    full <- make_cox_data(40, 31, tied_columns(), reference = TRUE)
    for (p in c(3, 1, 0)) {
        d <- full
        d$x <- full$x[, seq_len(p), drop = FALSE]
        for (maxiter in c(0, 10)) {
            fit <- call_coxfit6(coxfit6_args(d, maxiter = maxiter))
            expect_identical(names(fit), result_names)
            expect_identical(vapply(fit, typeof, ""),
                             setNames(rep(c("double", "integer"), c(6, 2)), result_names))
            expect_identical(lengths(fit),
                             setNames(as.integer(c(p, p, p, p * p, 2, 1, 1, 1)), result_names))
            expect_null(attributes(fit$imat))
            expect_equal(matrix(fit$imat, p), t(matrix(fit$imat, p)))
        }
    }
})

test_that("coef carries the names of init", {
    d <- make_cox_data(40, 32, tied_columns(), reference = TRUE)
    init <- c(age = 0.1, dose = 0, score = -0.2)
    for (scaleflag in 0:1) {
        for (maxiter in c(0, -1, 10)) {
            fit <- call_coxfit6(coxfit6_args(d, maxiter = maxiter, scaleflag = scaleflag),
                                init = init)
            expect_identical(names(fit$coef), names(init))
        }
    }
})

test_that("the caller's objects are left as they were", {
    d <- make_cox_data(40, 33, tied_columns(), reference = TRUE)
    a <- coxfit6_args(d, init = c(0.1, 0.2, 0.3), method = 1, scaleflag = 1)
    kept <- a
    covar <- a$covar
    covar_copy <- covar + 0
    fit <- .Call("coxfit6", a$maxiter, a$time, a$status, covar, a$offset, a$weights,
                 a$strata, a$method, a$eps, a$toler, a$init, a$scaleflag,
                 PACKAGE = "Noralix")
    expect_gt(fit$iter, 0L)
    expect_identical(covar, covar_copy)
    expect_identical(a, kept)
})

test_that("maxiter 0, a negative maxiter and a non-finite start follow their rules", {
    d <- make_cox_data(40, 34, tied_columns(), reference = TRUE)
    init <- c(0.3, -0.1, 0.2)
    for (scaleflag in 0:1) {
        args <- coxfit6_args(d, init = init, method = 1, scaleflag = scaleflag)
        none <- call_coxfit6(args, maxiter = 0L)
        expect_identical(none$iter, 0L)
        expect_identical(none$flag, 3L)
        expect_identical(none$loglik[2], none$loglik[1])
        expect_equal(none$coef, init, tolerance = 1e-14)
        if (scaleflag == 0) expect_identical(none$coef, init)

        # A negative limit runs no iteration but still takes the first step.
        neg <- call_coxfit6(args, maxiter = -3L)
        expect_identical(neg$iter, 1L)
        expect_identical(neg$flag, 1000L)
        expect_identical(neg$loglik, c(none$loglik[1], 0))
        expect_identical(neg[c("u", "imat", "sctest", "means")],
                         none[c("u", "imat", "sctest", "means")])
        expect_equal(neg$coef, init + drop(matrix(none$imat, 3) %*% none$u),
                     tolerance = 1e-12)
    }

    # exp(800) overflows, so the start log-likelihood is not finite and no
    # iteration may run.
    d$offset[7] <- 800
    args <- coxfit6_args(d, init = init, method = 1)
    none <- call_coxfit6(args, maxiter = 0L)
    expect_false(is.finite(none$loglik[1]))
    for (maxiter in c(1L, 5L)) {
        expect_identical(call_coxfit6(args, maxiter = maxiter), none)
    }
})

test_that("a fit without covariates is the offset-only model", {
    d <- make_cox_data(40, 35, tied_columns(), reference = TRUE)
    d$x <- d$x[, 0, drop = FALSE]
    for (method in 0:1) {
        want <- oracle_loglik(numeric(0), d, method_name(method))
        for (maxiter in c(0L, 4L)) {
            fit <- call_coxfit6(coxfit6_args(d, method = method, maxiter = maxiter))
            expect_equal(fit$loglik, c(want, want), tolerance = 1e-10)
            expect_identical(fit$sctest, 0)
            expect_identical(fit$flag, 0L)
            expect_identical(fit$iter, if (maxiter == 0) 0L else 1L)
            expect_identical(fit[c("coef", "means", "u", "imat")],
                             list(coef = numeric(0), means = numeric(0), u = numeric(0),
                                  imat = numeric(0)))
        }
    }
})

test_that("data without events runs to the iteration limit", {
    d <- make_cox_data(40, 36, tied_columns(), reference = TRUE)
    d$status[] <- 0L
    init <- c(0.5, -0.5, 0.25)
    for (method in 0:1) {
        fit <- call_coxfit6(coxfit6_args(d, init = init, method = method, maxiter = 4L))
        expect_identical(fit$flag, 1000L)
        expect_identical(fit$iter, 4L)
        expect_identical(fit$loglik, c(0, 0))
        expect_identical(fit$u, numeric(3))
        expect_identical(fit$imat, numeric(9))
        expect_identical(fit$coef, init)
    }
})

test_that("a step that lowers the log-likelihood is halved and cannot converge", {
    d <- overshoot_data()
    args <- coxfit6_args(d, init = 3, eps = 0.15)
    step_to <- call_coxfit6(args, maxiter = -1L)$coef
    mid <- (3 + step_to) / 2
    start_ll <- oracle_loglik(3, d, "breslow")
    rel <- function(b) abs(1 - start_ll / oracle_loglik(b, d, "breslow"))
    # The full step is lower and outside eps; its midpoint is within eps.
    expect_lt(oracle_loglik(step_to, d, "breslow"), start_ll)
    expect_gt(rel(step_to), 0.15)
    expect_lt(rel(mid), 0.15)

    # The second iteration evaluates the midpoint; had it been allowed to
    # converge there, flag would be the rank 1 instead of the limit.
    two <- call_coxfit6(args, maxiter = 2L)
    expect_identical(two$flag, 1000L)
    expect_identical(two$iter, 2L)
    expect_equal(two$coef, mid, tolerance = 1e-12)
    expect_equal(two$loglik, c(start_ll, oracle_loglik(mid, d, "breslow")), tolerance = 1e-10)

    more <- call_coxfit6(args, maxiter = 25L)
    expect_gt(more$iter, 2L)
    expect_identical(more$flag, 1L)
    expect_gt(more$loglik[2], oracle_loglik(mid, d, "breslow"))

    # When the lowering step is the last one allowed, it is what comes back.
    one <- call_coxfit6(args, maxiter = 1L)
    expect_identical(one$flag, 1000L)
    expect_identical(one$iter, 1L)
    expect_equal(one$coef, step_to, tolerance = 1e-12)
    expect_equal(one$loglik, c(start_ll, oracle_loglik(step_to, d, "breslow")), tolerance = 1e-10)
    expect_lt(one$loglik[2], one$loglik[1])
    expect_equal(one$u, oracle_cox(step_to, d, "breslow")$score, tolerance = 1e-7)
})

test_that("a non-finite trial step goes back to the start point", {
    d <- overflow_trial_data()
    for (method in 0:1) {
        args <- coxfit6_args(d, method = method)
        none <- call_coxfit6(args, maxiter = 0L)
        step_to <- call_coxfit6(args, maxiter = -1L)$coef
        expect_true(is.finite(none$loglik[1]))
        expect_false(is.finite(oracle_loglik(step_to, d, method_name(method))))
        # The failed iteration does not count, so two iterations run even when
        # only one is allowed.
        for (maxiter in c(1L, 10L)) {
            fit <- call_coxfit6(args, maxiter = maxiter)
            expect_identical(fit$iter, 2L)
            expect_identical(fit$coef, args$init)
            expect_identical(fit$loglik, rep(none$loglik[1], 2))
            expect_identical(fit$flag, none$flag)
            expect_identical(fit$flag, 2L)
        }
    }
})

test_that("method and scaleflag values other than 0 and 1 pick the documented branch", {
    d <- make_cox_data(50, 37, tied_columns(), reference = TRUE)
    args <- coxfit6_args(d, init = c(0.1, 0.1, 0.1))
    breslow <- call_coxfit6(args, method = 0L)
    efron <- call_coxfit6(args, method = 1L)
    expect_false(isTRUE(all.equal(breslow$loglik, efron$loglik)))
    for (m in list(2L, -1L, 7)) {
        expect_identical(call_coxfit6(args, method = m), efron)
    }
    scaled <- call_coxfit6(args, scaleflag = 1L)
    unscaled <- call_coxfit6(args, scaleflag = 0L)
    expect_false(identical(scaled$coef, unscaled$coef))
    expect_equal(scaled$coef, unscaled$coef, tolerance = 1e-8)
    for (s in list(2L, -1L, 0.5)) {
        expect_identical(call_coxfit6(args, scaleflag = s), unscaled)
    }
})

test_that("only a mark of exactly 1 ends a stratum and only status 0 is censored", {
    d <- make_cox_data(40, 38, tied_columns(1), reference = TRUE)
    args <- coxfit6_args(d, init = c(0.2, -0.1, 0.1), method = 1)
    ref <- call_coxfit6(args)
    zeros <- integer(40)
    expect_identical(call_coxfit6(args, strata = zeros), ref)
    expect_identical(zeros, integer(40))
    odd_marks <- replace(zeros, c(3, 11, 20, 33), c(2L, -1L, 2L, -1L))
    expect_identical(call_coxfit6(args, strata = odd_marks), ref)

    events <- which(args$status == 1L)
    odd_status <- replace(args$status, events[c(1, 4, 7, 9)], c(2L, -1L, 2L, -1L))
    expect_identical(call_coxfit6(args, status = odd_status), ref)
})

test_that("tied times never form a group across a stratum mark", {
    # Row 1 is a stratum of its own sharing its time with row 2, and each later
    # stratum starts with the time on which the previous one ends.
    time <- c(3, 3, 3, 4, 5, 5, 6, 6, 6, 6, 6, 7, 7, 8, 8, 8, 8, 9, 9, 9, 10, 10, 11, 11)
    status <- c(1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1)
    marks <- integer(24)
    marks[c(1, 9, 15)] <- 1L
    set.seed(39)
    d <- cox_data(time, status, cbind(rnorm(24), rbinom(24, 1, 0.5)),
                  strata = labels_from_marks(marks), weights = runif(24, 0.5, 2),
                  offset = rnorm(24, sd = 0.2))
    stopifnot(time[1] == time[2], time[9] == time[10], time[15] == time[16])
    init <- c(0.3, -0.4)
    for (method in 0:1) {
        meth <- method_name(method)
        a <- coxfit6_args(d, init = init, method = method, maxiter = 0)
        expect_identical(a$time, time)
        expect_identical(a$strata, replace(marks, 24, 1L))
        # The last row is a stratum end whether or not it is marked.
        fit <- call_coxfit6(a, strata = marks)
        expect_equal(fit$loglik[1], oracle_loglik(init, d, meth), tolerance = 1e-10)
        expect_equal(fit$u, oracle_cox(init, d, meth)$score, tolerance = 1e-8)
    }
})

test_that("a censored row tied with events is in their risk set", {
    # At time 2 the censored row comes first in index order, so the backward
    # walk meets it after the events of its group; at time 4 it comes last.
    time <- rep(1:6, c(3, 4, 3, 3, 3, 4))
    status <- c(1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1)
    set.seed(40)
    d <- cox_data(time, status, cbind(rnorm(20), rnorm(20)), weights = runif(20, 0.5, 2))
    moved <- d
    moved$time[c(4, 13)] <- moved$time[c(4, 13)] - 0.5
    init <- c(0.5, 1)
    for (method in 0:1) {
        meth <- method_name(method)
        fit <- call_coxfit6(coxfit6_args(d, init = init, method = method, maxiter = 0))
        want <- oracle_loglik(init, d, meth)
        expect_equal(fit$loglik[1], want, tolerance = 1e-10)
        expect_equal(fit$u, oracle_cox(init, d, meth)$score, tolerance = 1e-8)
        # Leaving those rows out of their own risk sets would be visible.
        expect_gt(abs(oracle_loglik(init, moved, meth) - want), 1e-3)
    }
})

test_that("a redundant covariate takes no step and lowers the rank", {
    d <- make_cox_data(50, 41, tied_columns(), reference = TRUE)
    d$x <- d$x[, 1:2]
    full <- call_coxfit6(coxfit6_args(d, method = 1))
    d3 <- d
    d3$x <- cbind(d$x, d$x[, 1] + d$x[, 2])
    for (scaleflag in 0:1) {
        fit <- call_coxfit6(coxfit6_args(d3, init = c(0.1, 0.1, 0), method = 1,
                                         scaleflag = scaleflag))
        expect_lt(fit$iter, 25L)
        expect_identical(fit$flag, 2L)
        expect_identical(fit$coef[3], 0)
        expect_equal(fit$coef[1:2], full$coef, tolerance = 1e-8)
        expect_equal(fit$loglik[2], full$loglik[2], tolerance = 1e-10)
    }
})
