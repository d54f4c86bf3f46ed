# Sorts the data by stratum and time, calls the native routine and turns its
# result into the fit components. 'x' must be a double matrix and every
# other argument already checked; 'names' names its columns (a matrix without
# column names is not copied just to name them). With 'entry', the start
# times of (start, stop] rows, 'time' holds the stop times and the fit
# runs in the companion library.
cox_engine <- function(x, time, status, strata, weights, offset, init, ties, control,
                       names = colnames(x), entry = NULL)
{
    n <- length(time)
    p <- ncol(x)
    codes <- if (is.null(strata)) NULL else as.integer(strata)
    ord <- fit_order(time, codes)
    marks <- if (is.null(codes)) c(integer(n - 1L), 1L)
             else {
                 sc <- codes[ord]
                 c(as.integer(sc[-1L] != sc[-n]), 1L)
             }
    permute <- function(v) if (is.null(ord)) v else v[ord]
    sorted_time <- permute(time)
    sorted_status <- permute(status)
    sorted_offset <- if (is.null(offset)) numeric(n) else permute(offset)
    sorted_weights <- if (is.null(weights)) rep.int(1, n) else permute(weights)
    method <- if (ties == "efron") 1L else 0L
    scaleflag <- if (control$scale) 1L else 0L

    # The sorted covariates go in as a temporary: the native routine may then
    # centre them in place instead of copying them.
    layout <- if (is.null(entry)) NULL else interval_layout(entry, ord, codes)
    run <- function(cols, start) {
        if (!is.null(layout))
            interval_run(layout, x, cols, sorted_time, sorted_status, sorted_offset,
                         sorted_weights, marks, method, control, start, scaleflag)
        else if (is.null(ord))
            .Call("coxfit6", control$maxiter, sorted_time, sorted_status,
                  x[, cols, drop = FALSE], sorted_offset, sorted_weights, marks, method,
                  control$eps, control$toler, start, scaleflag)
        else if (length(cols) == p)
            .Call("coxfit6", control$maxiter, sorted_time, sorted_status,
                  x[ord, , drop = FALSE], sorted_offset, sorted_weights, marks, method,
                  control$eps, control$toler, start, scaleflag)
        else
            .Call("coxfit6", control$maxiter, sorted_time, sorted_status,
                  x[ord, cols, drop = FALSE], sorted_offset, sorted_weights, marks, method,
                  control$eps, control$toler, start, scaleflag)
    }

    raw <- if (p > 0L || !is.null(layout)) run(seq_len(p), init)
           else .Call("coxfit6", control$maxiter, sorted_time, sorted_status, matrix(0, n, 0L),
                      sorted_offset, sorted_weights, marks, method, control$eps,
                      control$toler, numeric(0), scaleflag)
    check_initial_loglik(raw$loglik[1L], x, init, offset)
    means <- raw$means
    names(means) <- names

    aliased <- logical(p)
    names(aliased) <- names
    if (p > 0L && (any(diag(matrix(raw$imat, p, p)) == 0) || (raw$flag != 1000L && raw$flag < p))) {
        aliased[] <- find_aliased(x, weights, means)
        if (any(aliased)) {
            keep <- which(!aliased)
            raw <- run(keep, init[keep])
            check_initial_loglik(raw$loglik[1L], x, init, offset)
        }
    }
    keep <- which(!aliased)
    k <- length(keep)
    beta <- raw$coef
    names(beta) <- names[keep]
    coefficients <- rep(NA_real_, p)
    names(coefficients) <- names
    coefficients[keep] <- beta
    var <- matrix(raw$imat, k, k, dimnames = list(names(beta), names(beta)))

    lp <- if (k == 0L) numeric(n)
          else {
              xk <- if (k == p) x else x[, keep, drop = FALSE]
              drop(xk %*% beta) - sum(means[keep] * beta)
          }
    if (!is.null(offset))
        lp <- lp + offset
    names(lp) <- rownames(x)

    converged <- raw$iter > 0L && raw$flag != 1000L
    fit <- list(coefficients = coefficients, var = var, loglik = raw$loglik,
                score = raw$sctest, iter = raw$iter, converged = converged,
                flag = raw$flag, n = n,
                nevent = if (is.null(weights)) sum(status) else sum(status[weights > 0]),
                means = means, linear.predictors = lp, ties = ties, control = control,
                y = NULL, strata = NULL, weights = NULL, offset = NULL, x = NULL,
                call = NULL, terms = NULL, xlevels = NULL, contrasts = NULL,
                na.action = NULL, formula = NULL, robust_var = NULL, cluster = NULL,
                aliased = aliased, infinite = character(0),
                sort_order = if (is.null(ord)) seq_len(n) else ord)
    if (control$maxiter > 0L && raw$flag == 1000L)
        warning(gettextf("the fit did not converge within maxiter = %d iterations; try a larger 'maxiter' in cox_control(), other 'init' values, or look for covariates with extreme values",
                         control$maxiter), call. = FALSE)
    fit$infinite <- drifting_coefficients(fit, x, weights)
    if (length(fit$infinite)) {
        one <- length(fit$infinite) == 1L
        warning(gettextf("%s %s to drift to infinity: the log partial likelihood keeps increasing along %s (monotone likelihood, typical of a covariate that separates events from non-events); %s not meaningful",
                         if (one) "coefficient" else "coefficients",
                         paste0(paste(sQuote(fit$infinite, FALSE), collapse = ", "),
                                if (one) " appears" else " appear"),
                         if (one) "it" else "them",
                         if (one) "its estimate and standard error are"
                         else "their estimates and standard errors are"),
                call. = FALSE)
    }
    class(fit) <- "cox_fit"
    fit
}

# The permutation that sorts the rows by stratum and time, NULL when they
# already are (without strata). Radix ordering is stable, so tied rows keep
# the caller's relative order. With heavily tied times the ranks of the
# distinct times sort in half the time of the doubles and give the same
# permutation; a probe of the first rows decides whether that pays.
fit_order <- function(time, codes)
{
    n <- length(time)
    if (is.null(codes) && !is.unsorted(time))
        return(NULL)
    key <- time
    if (n > 65536L) {
        probe <- time[seq_len(8192L)]
        if (length(unique(probe)) < 4096L)
            key <- match(time, sort(unique(time)))
    }
    if (is.null(codes)) order(key, method = "radix")
    else order(codes, key, method = "radix")
}

# The native routine cannot take a matrix without columns, so the model
# without covariates is fitted with one column of zeros: it adds nothing to
# the linear predictor and is dropped as a zero pivot, leaving the
# likelihood of the offset alone.
check_initial_loglik <- function(value, x, init, offset)
{
    if (is.finite(value))
        return(invisible())
    eta <- drop(x %*% init) - sum(colMeans(x) * init)
    if (!is.null(offset))
        eta <- eta + offset
    stop(gettextf("the log partial likelihood is not finite (%s) at the initial coefficients: the linear predictor (offset plus covariates times 'init') reaches %s, so exp() of it overflows or underflows; use smaller 'init' values or a smaller offset",
                  format(value), format(signif(eta[which.max(abs(eta))], 4))),
         call. = FALSE)
}

# Columns that are linear combinations of the earlier ones (after removing the
# weighted means, which plays the part of the intercept), in the manner of lm.
find_aliased <- function(x, weights, means)
{
    xc <- x - rep(means, each = nrow(x))
    if (!is.null(weights))
        xc <- xc * sqrt(weights)
    q <- qr(xc, tol = 1e-7)
    aliased <- logical(ncol(x))
    if (q$rank < ncol(x))
        aliased[q$pivot[seq.int(q$rank + 1L, ncol(x))]] <- TRUE
    aliased
}

# A coefficient drifting to infinity shows as a large effect with a standard
# error that grows faster than the estimate: the likelihood flattens out
# towards its supremum. Effects are compared on the scale of one (weighted)
# standard deviation of the covariate, so that units do not matter; a pivot
# dropped at the final point (its information vanished) counts as well.
drifting_coefficients <- function(fit, x, weights)
{
    beta <- fit$coefficients[!fit$aliased]
    if (length(beta) == 0L)
        return(character(0))
    v <- diag(fit$var)
    # A drifting estimate sits far inside its (huge) standard error; the
    # cut at a tenth keeps the data pass below for the rare suspects.
    flat <- v <= 0 | abs(beta) < 0.1 * sqrt(pmax(v, 0))
    candidates <- names(beta)[flat & beta != 0]
    if (length(candidates) == 0L)
        return(character(0))
    spread <- vapply(candidates, function(j) {
        d <- x[, match(j, names(fit$coefficients))] - fit$means[[j]]
        if (is.null(weights)) sqrt(drop(crossprod(d)) / length(d))
        else sqrt(sum(weights * d * d) / sum(weights))
    }, numeric(1))
    candidates[abs(beta[candidates]) * spread > 5]
}
