rossi_xy <- function() {
    o <- order(rossi$week)
    list(time = as.double(rossi$week[o]), status = rossi$arrest[o],
         x = as.matrix(rossi[o, c("age", "prio")]))
}

test_that("damped Newton steps from a far start reach the maximum of the brute-force likelihood", {
    d <- rossi_xy()
    evaluate <- function(b, maxiter)
        .Call("coxfit6", as.integer(maxiter), d$time, d$status, d$x + 0, numeric(432),
              rep(1, 432), c(integer(431), 1L), 1L, 1e-9, 1e-11, b, 1L, PACKAGE = "Noralix")
    # the native iteration alone stops at a point with a large score
    far <- evaluate(c(2, 0), 20L)
    expect_false(Noralix:::at_optimum(far, 1e-9))
    found <- Noralix:::damped_newton(evaluate, c(2, 0), cox_control())
    expect_true(Noralix:::at_optimum(found, 1e-9))
    g <- numeric_gradient(function(b) oracle_loglik(b, cox_data(d$time, d$status, d$x)),
                          found$coef)
    expect_lt(max(abs(g)), 1e-4)
    expect_equal(found$coef, unname(coef(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi))),
                 tolerance = 1e-8)
})

test_that("a converged fit meets the stated bound on the brute-force score statistic", {
    set.seed(31)
    w <- runif(432, 0.5, 2)
    fits <- list(
        plain = list(fit = cox_fit(cbind(week, arrest) ~ age + prio, data = rossi), w = NULL,
                     ties = "efron"),
        weighted = list(fit = cox_fit(cbind(week, arrest) ~ age + prio, data = rossi,
                                      weights = w, ties = "breslow"), w = w, ties = "breslow"),
        far = list(fit = suppressWarnings(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi,
                                                  init = c(2, 0))), w = NULL, ties = "efron"))
    x <- as.matrix(rossi[c("age", "prio")])
    for (nm in names(fits)) {
        f <- fits[[nm]]
        expect_true(f$fit$converged, label = nm)
        g <- numeric_gradient(function(b) oracle_loglik(b, cox_data(rossi$week, rossi$arrest, x,
                                                                    weights = f$w), f$ties),
                              unname(coef(f$fit)))
        stat <- drop(crossprod(g, vcov(f$fit) %*% g))
        expect_lte(stat, max(f$fit$control$eps * abs(f$fit$loglik[2L]), 1e-8), label = nm)
    }
})

test_that("a fit whose score overflows at every reachable point stops and says why", {
    # Observation 1, alone at the earliest time with an offset at exp()'s
    # limit, makes the score infinite at zero and every step past it overflow.
    set.seed(20240611)
    n <- 40L
    time <- sort(round(rexp(n), 1)) + 0.1
    status <- as.integer(runif(n) < 0.7)
    time[1] <- time[2] - 0.05
    status[1] <- 1L
    x <- matrix(ifelse(status == 1L, 1, -1) + rnorm(n, sd = 0.5))
    x[1] <- 5
    offset <- c(709, numeric(n - 1))
    native <- .Call("coxfit6", 20L, time, status, x + 0, offset, rep(1, n), integer(n), 1L,
                    1e-9, 1e-10, 0, 0L, PACKAGE = "Noralix")
    expect_identical(native$coef, 0)
    expect_false(is.finite(native$u))
    expect_error(cox_fit_matrix(x, time, status, offset = offset),
                 "stopped at a point where the score is not zero")
})

test_that("a restart warns only when it leaves the caller's init", {
    f <- cbind(week, arrest) ~ age + prio
    expect_warning(cox_fit(f, data = rossi, init = c(2, 0)), "restarted from zero")
    expect_no_warning(cox_fit(f, data = rossi, init = c(-0.05, 0.1)))
    expect_no_warning(fit <- cox_fit(f, data = rossi, init = c(2, 0),
                                     control = cox_control(maxiter = 0)))
    expect_false(fit$converged)
})
