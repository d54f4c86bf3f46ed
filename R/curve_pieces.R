# The sums every survival curve of a fit is built from, per stratum and
# distinct event time, with the risk scores of the fit (centred covariates, so
# the hazard refers to a subject at the covariate means with zero offset):
#   hazard   baseline hazard increment: the event weight over the risk
#            total, for either tie method, so that the expected counts of a
#            time's risk set add up to its events (the Efron steps shape the
#            coefficients, not this share-out)
#   cumhaz   its running sum within the stratum
#   wt.risk  the risk total of the time's risk set (weights times risk
#            scores: the weighted number at risk when every score is 1)
#   var1     running sum of the increments' own variance terms, event weight
#            over the squared risk total
#   dxbar    running sum of xbar(t) dH(t), one column per coefficient, with
#            xbar the risk-weighted mean of the centred covariates
# A curve for a centred profile z with linear predictor eta is then
# exp(eta) * cumhaz, with variance
#   exp(2 eta) * (var1 + d' V d),  d = z * cumhaz - dxbar,
# where d' V d = cumhaz^2 z'Vz - 2 cumhaz z'V dxbar + dxbar'V dxbar; the
# pieces keep V dxbar and dxbar'V dxbar so that a curve costs one
# matrix-vector product.
# Everything is a handful of passes over data sorted by stratum and time;
# running sums restart at every stratum so that no stratum's totals leak into
# another's through cancellation.
# With totals = TRUE the pieces also keep, per event group, the risk totals
# of each covariate column over the whole risk set (column.risk) and over the
# group's events (column.event): with zero coefficients and indicator columns
# these are the numbers at risk and of events of each group, which is what
# the log-rank test compares.
curve_pieces <- function(fit, covariates = TRUE, totals = FALSE)
{
    intervals <- is_interval_fit(fit)
    # the walk of (start, stop] rows computes the risk scores from the
    # covariates, so it always needs them
    d <- cox_design(fit, intervals = TRUE, covariates = covariates || intervals)
    out <- curve_sums(d, fit$var, totals)
    strata_levels <- if (is.null(fit$strata)) NULL else levels(fit$strata)
    c(out, list(strata_levels = strata_levels, strata_prefix = strata_prefix(fit),
                nstrata = max(length(strata_levels), 1L),
                coef = d$coef, means = d$means, var = fit$var, ties = fit$ties))
}

# The curve pieces of a design 'd' whose coefficients have variance 'var',
# from the risk-set table of its data.
curve_sums <- function(d, var, totals = FALSE)
{
    tab <- risk_set_table(d)
    k <- ncol(tab$A)
    den <- tab$N0 + tab$E0
    W <- tab$evw
    h <- W / den
    a <- W / den^2
    rows <- tab$stratum_rows
    codes <- tab$stratum_codes
    events <- stratum_ranges(tab, codes)
    cumhaz <- running_sum(h, events[, 1L], events[, 2L])
    var1 <- running_sum(a, events[, 1L], events[, 2L])
    # the sums ran on weights divided by 'by': the event weights are
    # multiplied back, the variance terms (one over a weight) divided
    by <- d$weight_scale
    if (by != 1) {
        var1 <- var1 / by
        W <- W * by
    }
    dxbar <- matrix(0, length(h), k)
    for (j in seq_len(k))
        dxbar[, j] <- running_sum(tab$A[, j] * a + tab$B[, j] * a, events[, 1L], events[, 2L])
    dxbar_v <- if (k > 0L && !is.null(var)) dxbar %*% var else dxbar
    dxbar_q <- rowSums(dxbar_v * dxbar)
    dimnames(dxbar_v) <- NULL
    list(strata = tab$stratum, time = tab$time, n.risk = tab$n_risk, n.event = tab$count,
         wt.event = W, wt.risk = den * by, hazard = h, cumhaz = cumhaz, var1 = var1,
         dxbar_v = dxbar_v, dxbar_q = dxbar_q, dxbar = dxbar,
         stratum_codes = codes, stratum_rows = rows, stratum_events = events,
         sorted_time = tab$sorted_time,
         sorted_start = if (!is.null(d$start)) d$start[order(d$strata, d$start, method = "radix")],
         column.risk = if (totals) column_totals(tab$A + tab$B, tab$N0 + tab$E0, d$means) * by,
         column.event = if (totals) column_totals(tab$B, tab$E0, d$means) * by,
         weight_scale = by)
}

# Risk totals of the covariate columns themselves from those of the columns
# centred at 'means', given the risk totals of the same rows.
column_totals <- function(centred, total, means)
{
    if (all(means == 0))
        return(centred)
    centred + outer(total, means)
}

# A factor from integer codes that index 'levels', without matching strings.
code_factor <- function(codes, levels)
    structure(as.integer(codes), levels = levels, class = "factor")

# Rows of the event-time table that belong to the stratum with code s.
stratum_groups <- function(pieces, s)
{
    j <- match(s, pieces$stratum_codes)
    if (is.na(j))
        return(integer(0))
    r <- pieces$stratum_events[j, ]
    if (r[2L] < r[1L]) integer(0) else seq.int(r[1L], r[2L])
}
