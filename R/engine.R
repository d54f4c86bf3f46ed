# Sorts the data by stratum and time, calls the native routine and turns its
# result into the fit components. 'x' must be a double matrix and every
# other argument already checked; 'names' names its columns (a matrix without
# column names is not copied just to name them); 'extremes', when known, are
# the smallest and the largest value in x. With 'entry', the start times of
# (start, stop] rows, 'time' holds the stop times and the fit runs in the
# companion library.
cox_engine <- function(x, time, status, strata, weights, offset, init, ties, control,
                       names = colnames(x), extremes = NULL, entry = NULL)
{
    wscale <- check_weight_spread(weights)
    n <- length(time)
    # Columns instead of a matrix (see covariate_columns()): the matrix is
    # built only after the first native fit, which sorts straight from the
    # columns, so that the sorted copy and the matrix the fit keeps are never
    # held at once.
    columns <- NULL
    if (inherits(x, "covariate_columns")) {
        columns <- x
        x <- NULL
    }
    p <- if (is.null(columns)) ncol(x) else length(columns)
    covariates <- function() {
        if (is.null(x))
            x <<- column_matrix(columns, n, names)
        x
    }
    codes <- if (is.null(strata)) NULL else as.integer(strata)
    ord <- fit_order(time, codes)
    marks <- NULL
    if (is.null(codes)) {
        if (is.null(entry)) {
            marks <- row_helper(C_constant_vector, n, 0L)
            marks[n] <- 1L
        }
    } else {
        sc <- codes[ord]
        marks <- c(as.integer(sc[-1L] != sc[-n]), 1L)
    }
    permute <- function(v) if (is.null(ord)) v else row_helper(C_permuted, v, ord)
    sorted_time <- permute(time)
    sorted_status <- permute(status)
    # the companion takes NULL for no offset and unit weights
    sorted_offset <- if (!is.null(offset)) permute(offset)
                     else if (is.null(entry)) row_helper(C_constant_vector, n, 0)
    fit_weights <- if (wscale == 1) weights else weights / wscale
    sorted_weights <- if (!is.null(weights)) permute(fit_weights)
                      else if (is.null(entry)) row_helper(C_constant_vector, n, 1)
    weighted_events <- function()
        if (is.null(sorted_weights)) as.double(sum(sorted_status))
        else sum(sorted_weights * sorted_status)
    method <- if (ties == "efron") 1L else 0L
    scaleflag <- if (control$scale) 1L else 0L

    # The sorted covariates go in as a temporary: the native routine may then
    # centre them in place instead of copying them. 'div' divides the columns
    # (a fit on standardized covariates).
    layout <- if (is.null(entry)) NULL else interval_layout(entry, ord, codes)
    run <- function(cols, start, maxiter = control$maxiter, div = NULL) {
        if (!is.null(layout))
            interval_run(layout, covariates(), cols, sorted_time, sorted_status,
                         sorted_offset, sorted_weights, marks, method, control, start,
                         scaleflag, maxiter, div)
        else if (!is.null(div))
            .Call("coxfit6", maxiter, sorted_time, sorted_status,
                  sorted_rows(covariates(), ord, cols) / rep(div, each = n),
                  sorted_offset, sorted_weights, marks, method,
                  control$eps, control$toler, start, scaleflag)
        else
            .Call("coxfit6", maxiter, sorted_time, sorted_status,
                  sorted_rows(if (is.null(x) && length(cols) == p) columns else covariates(),
                              ord, cols),
                  sorted_offset, sorted_weights, marks, method,
                  control$eps, control$toler, start, scaleflag)
    }
    # A native fit whose returned point is not a maximum is never handed on.
    settle <- function(cols, start, div = NULL) {
        raw <- run(cols, start, div = div)
        if (control$maxiter == 0L || raw$flag == 1000L || !is.finite(raw$loglik[1L]) ||
            at_optimum(raw, control$eps))
            return(raw)
        recover_fit(raw, function(b, m) run(cols, b, m, div), start, control)
    }

    raw <- if (p > 0L) settle(seq_len(p), init) else run(integer(0), numeric(0))
    check_initial_loglik(raw$loglik[1L], covariates(), init, offset)
    means <- raw$means
    names(means) <- names

    aliased <- logical(p)
    names(aliased) <- names
    if (p > 0L && (any(diag(matrix(raw$imat, p, p)) == 0) || (raw$flag != 1000L && raw$flag < p))) {
        aliased[] <- find_aliased(covariates(), fit_weights, means)
        if (any(aliased)) {
            keep <- which(!aliased)
            raw <- settle(keep, init[keep])
            check_initial_loglik(raw$loglik[1L], covariates(), init, offset)
        }
    }
    keep <- which(!aliased)
    k <- length(keep)

    # A kept column whose pivot was dropped has no variance. On standardized
    # columns the information at the start tells why: none at all for that
    # column (it is constant within every risk set, or so nearly collinear
    # that the factorization cannot separate it), or only too little relative
    # to the other columns, which the standardized fit resolves.
    uninformative <- character(0)
    div <- NULL
    if (k > 0L && !all(diag(matrix(raw$imat, k, k)) > 0)) {
        spread <- column_spread(covariates(), keep, fit_weights, means)
        spread[!(is.finite(spread) & spread > 0)] <- 1
        probe <- run(keep, init[keep] * spread, 0L, div = spread)
        none <- !(diag(matrix(probe$imat, k, k)) > 0)
        if (all(none))
            stop_no_information()
        if (any(none)) {
            uninformative <- names[keep[none]]
            aliased[keep[none]] <- TRUE
            spread <- spread[!none]
            keep <- keep[!none]
            k <- length(keep)
        }
        raw <- settle(keep, init[keep] * spread, div = spread)
        check_initial_loglik(raw$loglik[1L], covariates(), init, offset)
        div <- spread
    }
    # Every event alone in its risk set: the log partial likelihood is 0
    # whatever the coefficients, and the native test of 0 against 0 never
    # passes.
    if (control$maxiter > 0L && raw$flag == 1000L && all(raw$loglik == 0))
        stop_no_information()
    converged <- raw$iter > 0L && raw$flag != 1000L && at_optimum(raw, control$eps)
    raw <- unscale_weights(raw, wscale, weighted_events())
    beta <- raw$coef
    imat <- matrix(raw$imat, k, k)
    if (!is.null(div)) {
        beta <- beta / div
        standard <- diag(imat)
        imat <- imat / outer(div, div)
        lost <- standard > 0 & !(is.finite(diag(imat)) & diag(imat) > 0)
        if (any(lost))
            stop(gettextf("the variance of the %s of %s is beyond the range of double precision (the %s on a scale of about %s); divide %s by a suitable power of ten",
                          ngettext(sum(lost), "coefficient", "coefficients"),
                          paste(sQuote(names[keep][lost], FALSE), collapse = ", "),
                          ngettext(sum(lost), "covariate is", "covariates are"),
                          paste(format(signif(div[lost], 2)), collapse = ", "),
                          ngettext(sum(lost), "it", "them")), call. = FALSE)
    }
    names(beta) <- names[keep]
    coefficients <- rep(NA_real_, p)
    names(coefficients) <- names
    coefficients[keep] <- beta
    var <- matrix(imat, k, k, dimnames = list(names(beta), names(beta)))

    x <- covariates()
    lp <- if (k == 0L) numeric(n)
          else {
              xk <- if (k == p) x else x[, keep, drop = FALSE]
              drop(xk %*% beta) - sum(means[keep] * beta)
          }
    if (!is.null(offset))
        lp <- lp + offset
    names(lp) <- rownames(x)

    fit <- list(coefficients = coefficients, var = var, loglik = raw$loglik,
                score = raw$sctest, iter = raw$iter, converged = converged,
                flag = raw$flag, n = n,
                nevent = if (is.null(weights)) sum(status) else sum(status[weights > 0]),
                means = means, linear.predictors = lp, ties = ties, control = control,
                y = NULL, strata = NULL, weights = NULL, offset = NULL, x = NULL,
                call = NULL, terms = NULL, xlevels = NULL, contrasts = NULL,
                na.action = NULL, formula = NULL, robust_var = NULL, cluster = NULL,
                aliased = aliased, uninformative = uninformative, infinite = character(0),
                weight_scale = wscale, sort_order = if (is.null(ord)) seq_len(n) else ord)
    if (!is.null(columns))
        fit$model_matrix <- x
    # (start, stop] rows: their positions in sort_order by start time,
    # 0-based as the walk took them, which spare the concordance its sort
    if (!is.null(layout))
        fit$start_rows <- layout$by_start
    if (control$maxiter > 0L && raw$flag == 1000L)
        warning(gettextf("the fit did not converge within maxiter = %d iterations; try a larger 'maxiter' in cox_control(), other 'init' values, or look for covariates with extreme values",
                         control$maxiter), call. = FALSE)
    if (control$maxiter > 0L) {
        evaluate <- function(b) run(keep, b, 0L)
        fit$infinite <- drifting_coefficients(fit, x, keep, fit_weights, evaluate, extremes,
                                              list(time = time, status = status,
                                                   strata = codes, start = entry))
        fit <- pull_back(fit, x, keep, offset, evaluate, control$eps,
                         function(r) unscale_weights(r, wscale, weighted_events()))
    }
    if (!converged && control$maxiter > 0L && raw$flag != 1000L && !length(fit$infinite))
        warning("the fit stopped at a point where the score is not zero, so it is not the maximum of the partial likelihood; look for covariates with extreme values or try other 'init' values",
                call. = FALSE)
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
    # A kept column has information at the start, so a variance of 0 here
    # means that it underflowed on the way, as along a combination of
    # covariates that separates; a standard error of 0 must not pass for a
    # precise estimate.
    lost <- if (control$maxiter > 0L && k > 0L)
                setdiff(names(beta)[!(diag(fit$var) > 0)], fit$infinite)
            else character(0)
    if (length(lost))
        warning(gettextf("the variance of %s %s is lost: the information along %s underflows at the fitted point, as when the log partial likelihood keeps increasing along a combination of covariates (monotone likelihood); %s not meaningful",
                         ngettext(length(lost), "coefficient", "coefficients"),
                         paste(sQuote(lost, FALSE), collapse = ", "),
                         ngettext(length(lost), "it", "them"),
                         ngettext(length(lost), "its estimate and standard error are",
                                  "their estimates and standard errors are")),
                call. = FALSE)
    class(fit) <- "cox_fit"
    fit
}

stop_no_information <- function()
    stop("the data hold no information on the coefficients: no event has an observation with other covariate values in its risk set (as with one observation, one observation per stratum, or a single event alone at the last time), so nothing can be estimated",
         call. = FALSE)

# A row helper of the companion library, through its symbol object (which
# a direct .Call would take for a routine of another package).
row_helper <- function(routine, ...)
    .Call(routine, ...)

# The permutation that sorts the rows by stratum and time, NULL when they
# already are (without strata): the one order(codes, time, method =
# "radix") gives, stable, so that tied rows keep the caller's relative
# order, found by a radix sort of the times' bits without R's temporaries.
fit_order <- function(time, codes)
{
    if (is.null(codes) && !is.unsorted(time))
        return(NULL)
    row_helper(C_row_order, time, codes)
}

# The rows of the columns 'cols' of x in the order 'ord' (NULL: as they
# are), as a fresh matrix the native routine may overwrite. 'x' is a double
# matrix or covariate columns. Rows already in order are copied too: the
# native routine would copy the caller's matrix anyway, and this copy is
# made on huge pages where the system has them, with a fraction of the page
# faults.
sorted_rows <- function(x, ord, cols)
    row_helper(C_gathered_rows, if (inherits(x, "covariate_columns")) unclass(x) else x, ord,
               as.integer(cols))

# The numeric columns of a model frame that are the model matrix as they
# are, one per covariate: the fit sorts its copy straight from them and
# builds the matrix it keeps only afterwards.
covariate_columns <- function(columns)
    structure(columns, class = "covariate_columns")

# The model matrix of covariate columns as model.matrix() makes it: each
# column the vector as a double, without row names.
column_matrix <- function(columns, n, names)
{
    # The sorted copies the native routine took are garbage by now, still
    # young: collecting the young generation (a few ms) gives their huge
    # pages back for this matrix, which otherwise waits for fresh ones, at
    # up to 80 ms per 80 MB, and the fit never holds both.
    invisible(gc(verbose = FALSE, full = FALSE))
    x <- row_helper(C_gathered_rows, unclass(columns), NULL, seq_along(columns))
    if (!is.null(names))
        dimnames(x) <- list(NULL, names)
    x
}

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

# The (weighted) standard deviation of the columns 'cols' of x.
column_spread <- function(x, cols, weights, means)
{
    # divided by the largest deviation first, so that the squares of huge
    # covariates do not overflow
    vapply(cols, function(j) {
        d <- x[, j] - means[[j]]
        top <- max(abs(d))
        if (!(top > 0) || !is.finite(top))
            return(top)
        d <- d / top
        top * if (is.null(weights)) sqrt(drop(crossprod(d)) / length(d))
              else sqrt(sum(weights * d * d) / sum(weights))
    }, numeric(1))
}

# Whether any coefficient can be a suspect of drifting_coefficients(), judged
# from the largest deviation of each column from its mean, which bounds its
# standard deviation: a minimum and a maximum per column instead of the four
# passes and three temporaries of column_spread(), and none at all where the
# extremes of the whole matrix already clear a column. Rounding keeps order,
# so these deviations are never below the one column_spread() divides by;
# the margin covers the rounding of the mean square, which may pass one by a
# few units in the last place.
might_drift <- function(beta, v, x, keep, means, extremes = NULL)
{
    unknown <- beta != 0 & !(v > 0)
    if (anyNA(unknown) || any(unknown) || !all(is.finite(beta)))
        return(TRUE)
    clears <- function(j, top) {
        bound <- abs(beta[[j]]) * top * (1 + 1e-6)
        is.finite(bound) && bound <= 3 && (bound <= 0.5 || abs(beta[[j]]) >= sqrt(v[[j]]))
    }
    for (j in seq_along(keep)) {
        if (beta[[j]] == 0)
            next
        m <- means[[keep[j]]]
        if (!is.null(extremes) && clears(j, max(extremes[2L] - m, m - extremes[1L])))
            next
        column <- x[, keep[j]]
        if (!clears(j, max(max(column) - m, m - min(column))))
            return(TRUE)
    }
    FALSE
}

# A coefficient drifts to infinity when the log partial likelihood keeps
# rising as it moves on in the direction it took. Suspects are coefficients
# without variance, within one standard error of zero with an effect of more
# than half a standard deviation of the covariate (the likelihood is flat
# there, and a drift has gone far), or with an effect of more than three per
# standard deviation. Along a single coefficient the question has an exact
# answer in the data (never_falls()); the likelihood itself cannot give it
# where the drift has gone so far that the likelihood is flat to the last
# bit, and moving on changes it only by rounding. 'evaluate(beta)' runs the
# native routine with maxiter = 0 on the kept columns 'keep'; 'sets' holds
# the time, status, strata codes and start times of the rows, unsorted.
drifting_coefficients <- function(fit, x, keep, weights, evaluate, extremes = NULL, sets)
{
    beta <- fit$coefficients[keep]
    if (length(beta) == 0L)
        return(character(0))
    v <- diag(fit$var)
    if (!might_drift(beta, v, x, keep, fit$means, extremes))
        return(character(0))
    spread <- column_spread(x, keep, weights, fit$means)
    effect <- abs(beta) * spread
    suspect <- beta != 0 & is.finite(spread) & spread > 0 &
        (!(v > 0) | (effect > 0.5 & abs(beta) < sqrt(pmax(v, 0))) | effect > 3)
    if (!any(suspect))
        return(character(0))
    # the risk sets of the first event time of each stratum clear most
    # suspects at the cost of a few passes over the rows; the sort that
    # places every row in its risk sets is made only for the others
    rows <- NULL
    exact <- function(along, slack = 0) {
        if (!first_sets_agree(along, sets, weights, slack))
            return(FALSE)
        if (is.null(rows))
            rows <<- risk_rows(sets, weights)
        never_falls(along, rows, slack)
    }
    drifting <- vapply(which(suspect), function(j)
        exact(sign(beta[[j]]) * x[, keep[j]]), logical(1))
    if (any(drifting))
        return(names(beta)[which(suspect)[drifting]])
    # The likelihood may rise only along a combination of the covariates (one
    # that separates only together with another): along a monotone
    # likelihood the Newton step points that way, so the coefficients move
    # on along it, by ten standard deviations of the covariates at most; at
    # a true maximum the likelihood falls in every direction. The step is
    # only near the direction of the drift, so the exact test allows for
    # its rounding, and a likelihood that still visibly rises along it
    # counts too.
    if (length(beta) < 2L)
        return(character(0))
    from <- unname(beta)
    at <- evaluate(from)
    k <- length(beta)
    step <- drop(matrix(at$imat, k, k) %*% at$u)
    size <- max(abs(step) * spread)
    if (!is.finite(size) || !(size > 0))
        return(character(0))
    move <- step * (10 / size)
    base <- at$loglik[1L]
    if (!is.finite(base))
        return(character(0))
    centred <- x[, keep, drop = FALSE] - rep(fit$means[keep], each = nrow(x))
    along <- drop(centred %*% move)
    slack <- 8 * k * .Machine$double.eps * max(abs(centred) %*% abs(move))
    if (!exact(along, slack) && !rises(evaluate, from, move, base))
        return(character(0))
    names(beta)[abs(move) * spread >= 0.5]
}

# Whether the log partial likelihood at beta + move is at least 'base',
# halving a move whose likelihood is not finite.
rises <- function(evaluate, beta, move, base)
{
    for (halving in 0:5) {
        value <- evaluate(beta + move)$loglik[1L]
        if (is.finite(value))
            return(value >= base)
        move <- move / 2
    }
    FALSE
}

# Whether, at the first event time of every stratum, each event's value of
# 'along' is at least that of every row of positive weight at risk: a
# condition of never_falls(), checked without sorting.
first_sets_agree <- function(along, sets, weights, slack = 0)
{
    n <- length(sets$time)
    use <- if (is.null(weights)) rep.int(TRUE, n) else weights > 0
    stratum <- if (is.null(sets$strata)) rep.int(1L, n) else as.integer(sets$strata)
    start <- if (is.null(sets$start)) rep.int(-Inf, n) else sets$start
    event <- use & sets$status != 0
    levels <- max(stratum)
    # f of v within each stratum, NA for a stratum without values
    by <- function(v, which, f) {
        if (levels == 1L)
            return(if (any(which)) f(v[which]) else NA_real_)
        as.vector(tapply(v[which], factor(stratum[which], seq_len(levels)), f))
    }
    first <- by(sets$time, event, min)
    first[is.na(first)] <- Inf
    t1 <- if (levels == 1L) first else first[stratum]
    at_risk <- use & start < t1 & sets$time >= t1
    low <- by(along, event & sets$time == t1, min)
    top <- by(along, at_risk, max)
    here <- !is.na(low)
    all(low[here] >= top[here] - slack)
}

# The rows of positive weight and, for each, the range of the distinct event
# times (by stratum, then time) at which it is at risk: a row of stratum s is
# at risk at the event times t of s with start < t <= time. 'first' > 'last'
# is an empty range.
risk_rows <- function(sets, weights)
{
    n <- length(sets$time)
    use <- if (is.null(weights)) rep.int(TRUE, n) else weights > 0
    stratum <- if (is.null(sets$strata)) integer(n) else as.integer(sets$strata)
    start <- if (is.null(sets$start)) rep.int(-Inf, n) else sets$start
    event <- use & sets$status != 0
    es <- stratum[event]
    et <- sets$time[event]
    o <- order(es, et, method = "radix")
    fresh <- c(TRUE, es[o][-1L] != es[o][-length(o)] | et[o][-1L] != et[o][-length(o)])
    key <- list(s = es[o][fresh], t = et[o][fresh])
    # the number of event times of the strata before s and of s itself up to
    # t: pairs sort before rows at equal keys, so that a tie counts
    upto <- function(s, t) {
        m <- length(key$s)
        o <- order(c(key$s, s), c(key$t, t), c(integer(m), rep.int(1L, length(s))),
                   method = "radix")
        count <- cumsum(o <= m)
        out <- integer(length(s))
        out[o[o > m] - m] <- count[o > m]
        out
    }
    take <- which(use)
    list(rows = take, first = upto(stratum[take], start[take]) + 1L,
         last = upto(stratum[take], sets$time[take]),
         time = upto(es, et), event = which(event), ntimes = length(key$s))
}

# Whether the log partial likelihood never falls as the linear predictor
# moves along 'along' (one value per row) and does rise: each event's value
# is the largest of its risk set, and some risk set holds a smaller one.
# Along such a direction each event's term tends to a finite limit from
# below; wherever an event has a larger value beside it in its risk set the
# likelihood falls without bound. 'slack' allows for the rounding of values
# that are themselves sums.
never_falls <- function(along, rows, slack = 0)
{
    if (rows$ntimes == 0L || !all(is.finite(along)))
        return(FALSE)
    # every event time has an event: the first and the last of each run of
    # the events sorted by time and value are its extremes
    ev <- along[rows$event]
    o <- order(rows$time, ev, method = "radix")
    ends <- cumsum(tabulate(rows$time, rows$ntimes))
    low <- ev[o][c(1L, ends[-rows$ntimes] + 1L)]
    high <- ev[o][ends]
    some <- rows$first <= rows$last
    value <- along[rows$rows[some]]
    a <- rows$first[some]
    b <- rows$last[some]
    all(value <= range_extreme(low, a, b, pmin) + slack) &&
        any(value < range_extreme(high, a, b, pmax) - slack)
}

# f (pmin or pmax) of values[a[i]:b[i]] for every i, from a sparse table of
# the extremes of runs of 2^l values.
range_extreme <- function(values, a, b, f)
{
    table <- list(values)
    width <- 1L
    while (2L * width <= length(values)) {
        last <- table[[length(table)]]
        m <- length(last) - width
        table[[length(table) + 1L]] <- f(last[seq_len(m)], last[width + seq_len(m)])
        width <- 2L * width
    }
    level <- findInterval(b - a + 1L, 2^(seq_along(table) - 1L))
    out <- numeric(length(a))
    for (l in unique(level)) {
        i <- which(level == l)
        out[i] <- f(table[[l]][a[i]], table[[l]][b[i] - 2^(l - 1L) + 1L])
    }
    out
}
