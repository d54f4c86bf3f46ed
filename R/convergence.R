# The native routine ends when the log partial likelihood stops changing.
# After a trial step whose log-likelihood is not finite it evaluates its last
# accepted point again, which reproduces the value and passes that test at a
# point that may be far from the maximum. The fit therefore also asks for a
# vanishing score: the score statistic u'Vu at the returned point, over the
# kept pivots, must be at most max(eps * |loglik|, 1e-8). Near the maximum
# u'Vu / 2 is the gain still to come, so this bound is the relative change
# that the native test allows.
at_optimum <- function(raw, eps)
{
    k <- length(raw$u)
    if (k == 0L)
        return(TRUE)
    stat <- sum(raw$u * drop(matrix(raw$imat, k, k) %*% raw$u))
    is.finite(stat) && stat <= max(eps * abs(raw$loglik[2L]), 1e-8)
}

# A native fit that stopped where the score is not zero is taken up again:
# first from zero coefficients (the default start), then by damped Newton
# steps from there, each checked by an evaluation with maxiter = 0, finished
# by a native fit from the point they reach. 'evaluate(beta, maxiter)' runs
# the native routine; 'start' is the caller's start. Along a likelihood that
# rises without bound no point passes the score test: the last one is
# returned, and the caller tells the user why. The initial log-likelihood and
# the score test stay those at the caller's start.
recover_fit <- function(raw, evaluate, start, control)
{
    zero <- numeric(length(start))
    found <- NULL
    if (any(start != 0)) {
        again <- evaluate(zero, control$maxiter)
        if (again$flag != 1000L && is.finite(again$loglik[2L]) && at_optimum(again, control$eps))
            found <- again
    }
    if (is.null(found))
        found <- damped_newton(evaluate, zero, control)
    if (is.null(found))
        stop("the Newton-Raphson iteration stopped at a point where the score is not zero (a trial step made the log partial likelihood overflow), and damped Newton steps from zero coefficients found no better point; check the covariates for extreme values or scales (a covariate in units of 1e-300 or 1e300 cannot be fitted: divide or multiply it by a power of ten) or give other 'init' values",
             call. = FALSE)
    if (any(start != 0))
        warning("the Newton-Raphson iteration from 'init' stopped at a point where the score is not zero (a trial step made the log partial likelihood overflow); the fit was restarted from zero coefficients. The initial log partial likelihood and the score test still refer to 'init'",
                call. = FALSE)
    found$loglik[1L] <- raw$loglik[1L]
    found$sctest <- raw$sctest
    found
}

damped_newton <- function(evaluate, beta, control)
{
    current <- evaluate(beta, 0L)
    if (!is.finite(current$loglik[1L]))
        return(NULL)
    k <- length(beta)
    # A step that overflows is cut by a thousand at a time (the Newton step
    # can be 1e300 when the information nearly vanishes), one that only
    # lowers the likelihood is halved.
    for (iter in seq_len(5L * max(control$maxiter, 1L))) {
        if (at_optimum(current, control$eps))
            break
        step <- drop(matrix(current$imat, k, k) %*% current$u)
        scale <- 1
        accepted <- FALSE
        for (attempt in seq_len(200L)) {
            trial <- evaluate(beta + scale * step, 0L)
            if (usable(trial) && trial$loglik[1L] >= current$loglik[1L]) {
                accepted <- TRUE
                break
            }
            scale <- scale * if (usable(trial)) 0.5 else 1e-3
        }
        if (!accepted || all(beta + scale * step == beta))
            break
        beta <- beta + scale * step
        current <- trial
    }
    final <- evaluate(beta, control$maxiter)
    if (usable(final) && final$loglik[2L] >= current$loglik[1L])
        return(final)
    if (!usable(current))
        return(NULL)
    current$iter <- max(control$maxiter, 1L)
    current
}

usable <- function(raw)
    is.finite(raw$loglik[2L]) && all(is.finite(raw$imat)) && all(is.finite(raw$u))

# A drifting coefficient has no maximum to report, and where the native
# iteration has gone so far along the drift that the information underflows,
# its variance is lost: the factorization drops the pivot and leaves 0. Such
# a fit is reported where an iteration creeping up the likelihood would have
# stopped: the drifting coefficients are drawn back towards zero for as long
# as the log partial likelihood stays within 'eps' (relative) of its value
# at the fitted point, the tolerance of the native convergence test. There
# the information is still positive and the standard error large, as for
# any drift. 'evaluate(beta)' runs the native routine with maxiter = 0 on the
# kept columns 'keep'; 'unscale' takes its result to the caller's weights.
pull_back <- function(fit, x, keep, offset, evaluate, eps, unscale)
{
    if (!length(fit$infinite))
        return(fit)
    beta <- unname(fit$coefficients[keep])
    j <- match(fit$infinite, names(fit$coefficients)[keep])
    if (all(diag(fit$var)[j] > 0))
        return(fit)
    found <- draw_back(beta, j, evaluate, eps, unscale)
    if (is.null(found))
        return(fit)
    b <- found$beta
    raw <- found$raw
    k <- length(beta)
    names(b) <- names(fit$coefficients)[keep]
    fit$coefficients[keep] <- b
    fit$var <- matrix(raw$imat, k, k, dimnames = dimnames(fit$var))
    fit$loglik[2L] <- raw$loglik[1L]
    lp <- drop(x[, keep, drop = FALSE] %*% b) - sum(fit$means[keep] * b)
    if (!is.null(offset))
        lp <- lp + offset
    names(lp) <- rownames(x)
    fit$linear.predictors <- lp
    fit
}

# The point where the coefficients 'j' of beta, drawn back towards zero
# together, first come within 'eps' (relative) of the log partial likelihood
# at beta, and further back if need be until they have a positive variance
# there; NULL when there is none. Returns the point and the evaluation
# there, taken through 'finish'.
draw_back <- function(beta, j, evaluate, eps, finish = identity)
{
    top <- evaluate(beta)$loglik[1L]
    if (!is.finite(top))
        return(NULL)
    target <- top - eps * abs(top)
    at <- function(t) replace(beta, j, beta[j] * t)
    lo <- 0
    hi <- 1
    for (halving in seq_len(40L)) {
        mid <- (lo + hi) / 2
        value <- evaluate(at(mid))$loglik[1L]
        if (is.finite(value) && value >= target) hi <- mid else lo <- mid
    }
    k <- length(beta)
    for (retreat in seq_len(60L)) {
        raw <- finish(evaluate(at(hi)))
        var <- matrix(raw$imat, k, k)
        if (all(diag(var)[j] > 0) && all(is.finite(var)))
            return(list(beta = at(hi), raw = raw))
        hi <- hi / 2
    }
    NULL
}
