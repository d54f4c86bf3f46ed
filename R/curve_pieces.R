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
    if (is_interval_fit(fit))
        return(interval_curve_pieces(fit, covariates, totals))
    d <- curve_data(fit, covariates)
    n <- length(d$time)
    x <- d$x
    k <- if (is.null(x)) 0L else length(d$coef)
    # the fit keeps the (stable) order by stratum and time it was fitted in
    ord <- fit[["sort_order"]]
    if (is.null(ord) || length(ord) != n)
        ord <- order(d$strata, d$time, method = "radix")
    st <- d$strata[ord]
    tt <- d$time[ord]

    # the rows are sorted by stratum code, so the counts place the strata
    size <- tabulate(st, nbins = max(st))
    size <- size[size > 0L]
    send <- cumsum(size)
    sstart <- send - size + 1L
    row_stratum <- rep.int(seq_along(sstart), size)
    bstart <- c(TRUE, tt[seq.int(2L, length.out = n - 1L)] != tt[seq_len(n - 1L)])
    bstart[sstart] <- TRUE
    # within a time, events come before censored rows, so that the rows after
    # a time's last event are exactly its risk set without those events;
    # reordering the tied rows alone keeps the stable order of the rest
    bfirst <- which(bstart)
    bsize <- c(bfirst[-1L], n + 1L) - bfirst
    multi <- which(bsize > 1L)
    if (length(multi)) {
        rows <- sequence(bsize[multi], bfirst[multi])
        censored <- d$status[ord[rows]] == 0L
        ord[rows] <- ord[rows][order(rep.int(multi, bsize[multi]), censored, method = "radix")]
    }
    ev <- d$status[ord] != 0L
    if (is.null(d$weights)) {
        w <- rep.int(1, n)
        risk <- exp(d$lp[ord])
    } else {
        w <- d$weights[ord]
        risk <- w * exp(d$lp[ord])
    }
    block <- cumsum(bstart)

    # one group per stratum and event time: its consecutive event rows
    er <- which(ev)
    eblock <- block[er]
    m <- length(er)
    gstart <- c(TRUE, eblock[seq.int(2L, length.out = m - 1L)] != eblock[seq_len(m - 1L)])
    gfirst <- er[gstart]
    glast <- er[c(gstart[seq.int(2L, length.out = m - 1L)], TRUE)]
    groups <- event_groups(gstart)
    nev <- c(groups$first[-1L], m + 1L) - groups$first

    # risk totals of everything after a group's events in its stratum: the
    # censored rows at its time and all later times, summed from the end
    after <- glast + 1L
    inside <- after <= send[row_stratum[glast]]
    after <- after[inside]
    ng_all <- length(glast)
    rest <- numeric(ng_all)
    rest[inside] <- suffix_sum(risk, sstart, send)[after]

    # the event rows of tied groups, every column, summed in one grouping pass
    E <- risk[gfirst]
    W <- w[gfirst]
    if (length(groups$multi)) {
        tied_rows <- er[groups$rows]
        tied_values <- matrix(0, length(tied_rows), k + 2L)
        tied_values[, 1L] <- risk[tied_rows]
        tied_values[, 2L] <- w[tied_rows]
        for (j in seq_len(k))
            tied_values[, 2L + j] <- (x[column_index(ord[tied_rows], d$columns[j], n)] -
                                      d$means[[j]]) * risk[tied_rows]
        tied_sums <- rowsum(tied_values, groups$group, reorder = FALSE)
        E[groups$multi] <- tied_sums[, 1L]
        W[groups$multi] <- tied_sums[, 2L]
    }

    den <- rest + E
    wt_risk <- den
    h <- W / den
    a <- W / den^2
    gs <- st[gfirst]
    codes <- st[sstart]
    # event groups are sorted by stratum code as well
    ng <- tabulate(gs, nbins = max(codes))[codes]
    elast <- cumsum(ng)
    efirst <- elast - ng + 1L
    efirst[ng == 0L] <- 1L
    elast[ng == 0L] <- 0L
    n_risk <- send[row_stratum[gfirst]] - bfirst[block[gfirst]] + 1L

    cumhaz <- running_sum(h, efirst, elast)
    var1 <- running_sum(a, efirst, elast)
    # the sums ran on weights divided by 'by': the event weights are
    # multiplied back, the variance terms (one over a weight) divided
    by <- d$weight_scale
    if (by != 1) {
        var1 <- var1 / by
        W <- W * by
    }
    # the covariate sums one column at a time: no sorted copy of the model
    # matrix is held
    dxbar <- matrix(0, ng_all, k)
    column_risk <- column_event <- NULL
    if (totals)
        column_risk <- column_event <- matrix(0, ng_all, k)
    for (j in seq_len(k)) {
        xrisk <- (x[column_index(ord, d$columns[j], n)] - d$means[[j]]) * risk
        rest1 <- numeric(ng_all)
        rest1[inside] <- suffix_sum(xrisk, sstart, send)[after]
        E1 <- xrisk[gfirst]
        if (length(groups$multi))
            E1[groups$multi] <- tied_sums[, 2L + j]
        dxbar[, j] <- running_sum(rest1 * a + E1 * a, efirst, elast)
        if (totals) {
            column_risk[, j] <- rest1 + E1
            column_event[, j] <- E1
        }
    }
    dxbar_v <- if (k > 0L) dxbar %*% fit$var else dxbar
    dxbar_q <- rowSums(dxbar_v * dxbar)
    dimnames(dxbar_v) <- NULL

    strata_levels <- if (is.null(fit$strata)) NULL else levels(fit$strata)
    list(strata = gs, time = tt[gfirst], n.risk = n_risk, n.event = nev,
         wt.event = W, wt.risk = wt_risk * by, hazard = h, cumhaz = cumhaz, var1 = var1,
         dxbar_v = dxbar_v, dxbar_q = dxbar_q,
         stratum_codes = codes, stratum_rows = cbind(first = sstart, last = send),
         stratum_events = cbind(first = efirst, last = elast),
         sorted_time = tt,
         strata_levels = strata_levels, strata_prefix = strata_prefix(fit),
         nstrata = max(length(strata_levels), 1L),
         coef = d$coef, means = d$means, var = fit$var, ties = fit$ties,
         column.risk = if (totals) column_risk * by, column.event = if (totals) column_event * by,
         weight_scale = by)
}

# Positions of rows 'rows' of column j in a matrix with n rows, as integers
# while they fit.
column_index <- function(rows, j, n)
{
    offset <- (j - 1) * n
    if (offset + n <= .Machine$integer.max) rows + as.integer(offset) else rows + offset
}

# The event rows grouped by time (gstart marks each group's first row): the
# groups of several rows, their rows and the group of each of those rows.
event_groups <- function(gstart)
{
    first <- which(gstart)
    size <- c(first[-1L], length(gstart) + 1L) - first
    multi <- which(size > 1L)
    list(first = first, multi = multi, rows = sequence(size[multi], first[multi]),
         group = rep.int(multi, size[multi]))
}

# For each element, the sum of it and the later elements of its stratum
# (ranges first[s]..last[s]), added from the end of the stratum backwards.
suffix_sum <- function(v, first, last)
{
    # indexing the matrix as one long vector keeps each update in place
    n <- NROW(v)
    for (j in seq_len(NCOL(v))) {
        off <- (j - 1L) * n
        v <- segment_cumsum(v, first + off, last + off, reverse = TRUE)
    }
    v
}

# The data of the fit in the caller's row order, with the covariates only
# when the curves need them (NULL otherwise), and the weights divided by
# the fit's power of two as in cox_design().
curve_data <- function(fit, covariates)
{
    keep <- !is.na(fit$coefficients)
    x <- NULL
    by <- fit_weight_scale(fit)
    columns <- which(keep)
    if (covariates && any(keep))
        x <- fit_covariates(fit)
    refuse_intervals(fit)
    y <- fit[["y"]]
    if (is.null(y))
        y <- cox_response(fit)
    n <- nrow(y)
    list(x = x, columns = columns,
         time = as.double(y[, 1L]),
         status = as.integer(y[, 2L]),
         strata = if (is.null(fit$strata)) rep.int(1L, n) else as.integer(fit$strata),
         weights = if (by == 1) fit$weights else fit$weights / by,
         weight_scale = by,
         lp = unname(fit$linear.predictors),
         means = fit$means[keep], coef = fit$coefficients[keep])
}

# A factor from integer codes that index 'levels', without matching strings.
code_factor <- function(codes, levels)
    structure(as.integer(codes), levels = levels, class = "factor")

# The running sums restarting at each stratum's range first[s]..last[s];
# the non-empty ranges must tile v in order.
running_sum <- function(v, first, last)
{
    ranges <- which(last >= first)
    if (!length(ranges))
        return(v)
    # few long ranges: one cumsum() each, put together without a copy of v
    if (length(ranges) * short_range <= length(v))
        return(unlist(lapply(ranges, function(s) cumsum(v[first[s]:last[s]])),
                      use.names = FALSE))
    segment_cumsum(v, first[ranges], last[ranges])
}

# Rows of the event-time table that belong to the stratum with code s.
stratum_groups <- function(pieces, s)
{
    j <- match(s, pieces$stratum_codes)
    if (is.na(j))
        return(integer(0))
    r <- pieces$stratum_events[j, ]
    if (r[2L] < r[1L]) integer(0) else seq.int(r[1L], r[2L])
}

stratum_times <- function(pieces, s)
{
    j <- match(s, pieces$stratum_codes)
    if (is.na(j))
        return(numeric(0))
    r <- pieces$stratum_rows[j, ]
    pieces$sorted_time[seq.int(r[1L], r[2L])]
}
