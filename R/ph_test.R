ph_test <- function(fit, transform = c("km", "rank", "identity", "log"), global = TRUE,
                    terms = TRUE)
{
    if (!inherits(fit, "cox_fit"))
        stop(gettextf("'fit' must be a model made by cox_fit() or cox_fit_matrix(), not %s",
                      describe_value(fit)), call. = FALSE)
    if (is.function(transform)) {
        tfun <- transform
        tname <- deparse1(substitute(transform))
    } else {
        if (!is.character(transform))
            stop(gettextf("'transform' must be one of \"km\", \"rank\", \"identity\", \"log\" or a function of time, not %s",
                          describe_value(transform)), call. = FALSE)
        tname <- match.arg(transform)
        tfun <- NULL
    }
    check_flag(global, "global")
    check_flag(terms, "terms")
    d <- cox_design(fit, intervals = TRUE)
    k <- length(d$coef)
    if (k == 0L)
        stop("'fit' has no estimated coefficients to test", call. = FALSE)
    rows <- schoenfeld_rows(d)
    event_time <- d$time[rows]
    if (length(event_time) < 2L)
        stop("the test needs at least two events", call. = FALSE)
    orders <- walk_orders(d)
    g <- if (is.null(tfun)) time_transform(event_time, tname, d, orders) else tfun(event_time)
    if (!is.numeric(g) || length(g) != length(event_time) || any(!is.finite(g)))
        stop(gettextf("the time transform must give one finite number per event time (%d)",
                      length(event_time)), call. = FALSE)

    # Score test, at the fitted coefficients, for adding x * g(t): its score
    # is the g-weighted sum of the Schoenfeld residuals; its variance is the
    # g^2-weighted information of the event times, less what the fitted
    # coefficients already account for. All of it is taken on the weights
    # divided by the fit's power of two (the variance times it), where the
    # squares of the scores stay in range; the statistics, proportional to
    # the weights, are multiplied back at the end.
    by <- d$weight_scale
    v <- fit$var
    vs <- if (by == 1) v else v * by
    wk <- d$weights[rows]
    wtot <- sum(wk)
    gc <- g - sum(wk * g) / wtot
    if (!(sum(wk * gc^2) > 0))
        stop("the transformed event times are all equal, so there is nothing to test against",
             call. = FALSE)
    sch <- event_time_sums(d, fit$ties, rows, gc, orders)
    u <- colSums(wk * gc * sch$resid)
    itb <- sch$info[[1L]]
    itt <- sch$info[[2L]]
    m <- itt - itb %*% vs %*% itb
    stat <- u^2 / diag(m)
    # The variance is a difference of two informations; where the fitted
    # coefficients explain (nearly) all of the first, what is left is
    # rounding and may even be negative. A coefficient drifting to infinity
    # has no score test at all, nor has one the fit gives no variance.
    undefined <- !is.finite(stat) | !(diag(m) > 1e-10 * abs(diag(itt))) |
        names(d$coef) %in% fit$infinite | !(diag(v) > 0)
    stat[undefined] <- NA_real_
    if (any(undefined))
        warning(gettextf("the proportional-hazards test of %s is not defined (reported as NA): %s",
                         paste(sQuote(names(d$coef)[undefined], FALSE), collapse = ", "),
                         "the fitted model leaves no information on a change of the effect over time, or the coefficient drifts to infinity"),
                call. = FALSE)
    tab <- cbind(chisq = stat, df = 1, p = pchisq(stat, 1, lower.tail = FALSE))
    rownames(tab) <- names(d$coef)
    if (terms)
        tab <- pool_term_tests(tab, u, m, coefficient_terms(fit))
    if (global && k > 1L) {
        gstat <- if (any(undefined)) NA_real_
                 else tryCatch(drop(crossprod(u, solve(m, u))), error = function(e) NA_real_)
        if (!is.na(gstat) && !(gstat >= 0)) {
            warning("the global proportional-hazards test is not defined (reported as NA): its variance is not positive definite",
                    call. = FALSE)
            gstat <- NA_real_
        }
        tab <- rbind(tab, GLOBAL = c(gstat, k, pchisq(gstat, k, lower.tail = FALSE)))
    }
    if (by != 1)
        tab <- unscale_chisq(tab, by)
    scaled <- length(g) * sch$resid %*% v + rep(d$coef, each = length(g))
    dimnames(scaled) <- list(NULL, names(d$coef))
    structure(list(table = tab, x = g, y = scaled, time = event_time,
                   weights = if (by == 1) wk else wk * by, var = v,
                   coef = d$coef, transform = tname, call = match.call()),
              class = "cox_ph_test")
}

# The orders of the rows that ph_test() walks: by stratum and time and, of
# (start, stop] rows, by stratum and start; one stratum sorted so is also
# the pooled order of the Kaplan-Meier transform.
walk_orders <- function(d)
{
    n <- length(d$time)
    by_time <- d$sort_order
    if (is.null(by_time) || length(by_time) != n)
        by_time <- order(d$strata, d$time, method = "radix")
    list(time = as.integer(by_time),
         start = if (!is.null(d$start)) order(d$strata, d$start, method = "radix"),
         pooled = all(d$strata == d$strata[1L]))
}

# The Schoenfeld residuals of the event rows 'rows' and the informations of
# the event times weighted by g and by g^2 (gc, given per row of 'rows'),
# summed as they are formed in one native walk over the sorted rows: an
# array of one matrix per time would take distinct times x k x k.
event_time_sums <- function(d, ties, rows, gc, orders)
{
    n <- length(d$time)
    x <- d$x
    if (!is.double(x))
        storage.mode(x) <- "double"
    lanes <- matrix(0, n, 2L)
    lanes[rows, 1L] <- gc
    lanes[rows, 2L] <- gc^2
    pass_routine <- C_schoenfeld_pass
    pass <- .Call(pass_routine, x, as.double(d$means), orders$time, d$time, d$status,
                  d$strata, d$weights * exp(d$lp), as.double(d$weights),
                  if (ties == "efron") 1L else 0L, lanes, rows, d$start, orders$start)
    k <- ncol(x)
    list(resid = pass$resid, info = lapply(1:2, function(l) unpack_triangle(pass$info[, l], k)))
}

# The symmetric k x k matrix of a packed lower triangle by rows (element
# (i - 1) i / 2 + j for i >= j), which is the upper one by columns.
unpack_triangle <- function(v, k)
{
    m <- matrix(0, k, k)
    m[upper.tri(m, diag = TRUE)] <- v
    m[lower.tri(m)] <- t(m)[lower.tri(m)]
    m
}

# Chi-square statistics computed on weights divided by 'by', on the caller's.
unscale_chisq <- function(tab, by)
{
    stat <- tab[, "chisq"] * by
    if (any(is.finite(tab[, "chisq"]) & !is.finite(stat)))
        warning(gettextf("a proportional-hazards statistic is beyond the range of double precision on 'weights' of about %s (reported as Inf); divide the weights by a constant",
                         format(signif(by, 2))), call. = FALSE)
    tab[, "chisq"] <- stat
    tab[, "p"] <- pchisq(stat, tab[, "df"], lower.tail = FALSE)
    tab
}

# The named transforms of the event times. "km" is one minus the
# Kaplan-Meier estimate of the pooled data at each event time.
time_transform <- function(time, name, d, orders)
{
    switch(name,
           identity = time,
           rank = rank(time),
           log = {
               if (any(time <= 0))
                   stop("the \"log\" transform needs positive event times", call. = FALSE)
               log(time)
           },
           km = pooled_km(time, d, orders))
}

# One minus the Kaplan-Meier estimate of all rows pooled at the given event
# times: per distinct event time only its event weight and the weight at
# risk, from the rows in time order. The weight at risk is a sum from the
# end of that order; of (start, stop] rows it is that sum less the same of
# the starts at or after the time, a difference that is exact for whole
# weights and, of other weights, is taken from the walk of the risk sets
# where it could lose more than the last few bits.
pooled_km <- function(at, d, orders)
{
    n <- length(d$time)
    w <- d$weights
    ord <- if (orders$pooled) orders$time else order(d$time, method = "radix")
    ts <- d$time[ord]
    ws <- w[ord]
    events <- which(d$status[ord] == 1L & ws > 0)
    te <- ts[events]
    m <- length(events)
    efirst <- c(TRUE, te[seq.int(2L, length.out = m - 1L)] != te[seq_len(m - 1L)])
    times <- te[efirst]
    evw <- if (all(efirst)) ws[events]
           else unname(rowsum(ws[events], cumsum(efirst), reorder = FALSE)[, 1L])
    # the weight at risk from the first sorted row at each event time on
    block_first <- which(c(TRUE, ts[seq.int(2L, length.out = n - 1L)] != ts[seq_len(n - 1L)]))
    from <- block_first[findInterval(events[efirst], block_first)]
    at_risk <- rev(cumsum(rev(ws)))[from]
    if (!is.null(d$start)) {
        so <- if (orders$pooled) orders$start else order(d$start, method = "radix")
        later <- c(rev(cumsum(rev(w[so]))), 0)
        at_risk <- at_risk - later[findInterval(times, d$start[so], left.open = TRUE) + 1L]
        total <- sum(w)
        exact <- all(w == round(w)) && total < 2^53
        if (!exact && !all(at_risk >= total / 1024)) {
            tab <- risk_set_table(risk_set_design(d$time, d$status, NULL, d$weights,
                                                  start = d$start))
            keep <- tab$evw > 0
            times <- tab$time[keep]
            evw <- tab$evw[keep]
            at_risk <- (tab$N0 + tab$E0)[keep]
        }
    }
    surv <- cumprod(1 - evw / at_risk)
    1 - surv[match(at, times)]
}

print.cox_ph_test <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    check_dots(..., .method_name = "print")
    tab <- x$table
    out <- cbind(chisq = format(round(tab[, "chisq"], digits)), df = format(tab[, "df"]),
                 p = format.pval(tab[, "p"], digits = digits))
    rownames(out) <- rownames(tab)
    cat(sprintf("Proportional-hazards test (time transform: %s)\n", x$transform))
    print(out, quote = FALSE, right = TRUE)
    invisible(x)
}

plot.cox_ph_test <- function(x, which = seq_len(ncol(x$y)), df = 4, level = 0.95,
                             resid = TRUE, se = TRUE, xlab = NULL, ylab = NULL, col = 1,
                             lwd = 2, max.points = 5000, ...)
{
    nm <- colnames(x$y)
    if (is.character(which))
        which <- match(which, nm)
    if (!is.numeric(which) || anyNA(which) || any(which < 1 | which > length(nm)))
        stop(gettextf("'which' must name or number coefficients of the test (%s)",
                      paste(nm, collapse = ", ")), call. = FALSE)
    if (!is.numeric(df) || length(df) != 1L || df < 2 || df != round(df))
        stop(gettextf("'df' must be a whole number of at least 2, not %s", describe_value(df)),
             call. = FALSE)
    check_level(level, "level")
    if (!is.numeric(max.points) || length(max.points) != 1L || is.na(max.points) ||
        max.points < 1)
        stop(gettextf("'max.points' must be a positive number (Inf to draw every residual), not %s",
                      describe_value(max.points)), call. = FALSE)
    gx <- x$x
    # the smooth uses every residual; the points drawn are thinned to evenly
    # spaced ranks along the time axis, which keeps their spread and density
    # where a million points would only paint the panel black
    shown <- seq_along(gx)
    if (length(gx) > max.points)
        shown <- order(gx, method = "radix")[unique(round(seq(1, length(gx),
                                                                 length.out = max.points)))]
    grid <- seq(min(gx), max(gx), length.out = 101L)
    knots <- unique(quantile(gx, seq(0, 1, length.out = df), names = FALSE, type = 7))
    basis <- spline_basis(gx, knots)
    gbasis <- spline_basis(grid, knots)
    bread <- solve(crossprod(basis, basis * x$weights))
    z <- qnorm((1 + level) / 2)
    if (is.null(xlab))
        xlab <- if (x$transform == "identity") "Time" else sprintf("Time (%s scale)", x$transform)
    time_axis <- x$transform %in% c("km", "rank", "log")
    for (j in which) {
        yj <- x$y[, j]
        pred <- drop(gbasis %*% (bread %*% crossprod(basis, x$weights * yj)))
        band <- NULL
        if (se) {
            # a residual scaled by the m events has variance about
            # m^2 / (event weight) x var(beta_j)
            s2 <- nrow(x$y)^2 / sum(x$weights) * x$var[j, j]
            half <- z * sqrt(pmax(rowSums((gbasis %*% bread) * gbasis), 0) * s2)
            band <- cbind(pred - half, pred + half)
        }
        yr <- range(if (resid) yj[shown] else pred, pred, band, finite = TRUE)
        plot(range(gx), yr, type = "n", xlab = xlab,
             ylab = if (is.null(ylab)) sprintf("Beta(t) for %s", nm[j]) else ylab,
             xaxt = if (time_axis) "n" else "s", ...)
        if (time_axis)
            transformed_time_axis(x$time, gx)
        if (resid)
            points(gx[shown], yj[shown], col = grDevices::adjustcolor(col, 0.5), pch = 1,
                   cex = 0.7)
        lines(grid, pred, col = col, lwd = lwd)
        if (se)
            matlines(grid, band, col = col, lty = 2, lwd = 1)
        abline(h = x$coef[j], col = "grey60", lty = 3)
    }
    invisible(x)
}

# Time labels on a transformed time axis, spread evenly along it: rounded
# times at equally spaced points of the transformed scale, where pretty()
# on the time scale would crowd them into one end.
transformed_time_axis <- function(time, gx)
{
    o <- !duplicated(time)
    target <- seq(min(gx), max(gx), length.out = 7L)[2:6]
    ticks <- approx(gx[o], time[o], target, ties = mean)$y
    ticks <- unique(signif(ticks, 2))
    ticks <- ticks[ticks >= min(time) & ticks <= max(time)]
    at <- approx(time[o], gx[o], ticks, ties = mean)$y
    axis(1, at = at, labels = vapply(ticks, format, "", drop0trailing = TRUE))
}

# Natural cubic spline basis (linear beyond the boundary knots) in truncated
# power form, on the knots rescaled to [0, 1] for conditioning.
spline_basis <- function(x, knots)
{
    lo <- knots[1L]
    span <- knots[length(knots)] - lo
    if (!(span > 0))
        return(cbind(1, x))
    s <- (x - lo) / span
    kn <- (knots - lo) / span
    K <- length(kn)
    out <- cbind(1, s)
    if (K > 2L) {
        cube <- function(j) (pmax(s - kn[j], 0)^3 - pmax(s - kn[K], 0)^3) / (kn[K] - kn[j])
        last <- cube(K - 1L)
        for (j in seq_len(K - 2L))
            out <- cbind(out, cube(j) - last)
    }
    out
}
