# The sums every survival curve of a fit is built from, per stratum and
# distinct event time, with the risk scores of the fit (centred covariates, so
# the hazard refers to a subject at the covariate means with zero offset):
#   hazard   baseline hazard increment (Breslow, or the sum over the Efron
#            share steps, as in the fitted likelihood)
#   cumhaz   its running sum within the stratum
#   var1     running sum of the increments' own variance terms, event weight
#            over the squared risk total of each (share) step
#   dxbar    running sum of xbar(t) dH(t), one column per coefficient, with
#            xbar the risk-weighted mean of the centred covariates of the step
# A curve for a centred profile z with linear predictor eta is then
# exp(eta) * cumhaz, with variance
#   exp(2 eta) * (var1 + d' V d),  d = z * cumhaz - dxbar,
# where d' V d = cumhaz^2 z'Vz - 2 cumhaz z'V dxbar + dxbar'V dxbar; the
# pieces keep V dxbar and dxbar'V dxbar so that a curve costs one
# matrix-vector product.
# Everything is a handful of passes over data sorted by stratum and time;
# running sums restart at every stratum so that no stratum's totals leak into
# another's through cancellation.
curve_pieces <- function(fit, covariates = TRUE)
{
    d <- if (covariates || is.null(fit$y)) cox_design(fit) else response_design(fit)
    n <- length(d$time)
    k <- ncol(d$x)
    # within a time, events come before censored rows, so that the rows after
    # a time's last event are exactly its risk set without those events
    ord <- order(d$strata, d$time, d$status, decreasing = c(FALSE, FALSE, TRUE),
                 method = "radix")
    st <- d$strata[ord]
    tt <- d$time[ord]
    ev <- d$status[ord] != 0L
    w <- d$weights[ord]
    risk <- w * exp(d$lp[ord])
    xc <- d$x[ord, , drop = FALSE]
    for (j in seq_len(k))
        xc[, j] <- xc[, j] - d$means[[j]]
    xrisk <- xc * risk

    sstart <- which(c(TRUE, st[-1L] != st[-n]))
    send <- c(sstart[-1L] - 1L, n)
    row_stratum <- rep.int(seq_along(sstart), send - sstart + 1L)
    bstart <- c(TRUE, tt[-1L] != tt[-n] | st[-1L] != st[-n])
    block_first <- which(bstart)[cumsum(bstart)]

    # one group per stratum and event time: its consecutive event rows
    er <- which(ev)
    eblock <- block_first[er]
    gstart <- c(TRUE, eblock[-1L] != eblock[-length(er)])
    gfirst <- er[gstart]
    glast <- er[c(gstart[-1L], TRUE)]
    nev <- diff(c(which(gstart), length(er) + 1L))
    sums <- block_sums(cbind(risk[er], w[er], xrisk[er, , drop = FALSE]), cumsum(gstart),
                       which(gstart))
    E <- sums[, 1L]
    W <- sums[, 2L]
    E1 <- sums[, 2L + seq_len(k), drop = FALSE]

    # risk totals of everything after a group's events in its stratum: the
    # censored rows at its time and all later times, summed from the end
    after <- glast + 1L
    inside <- after <= send[row_stratum[glast]]
    rest <- numeric(length(glast))
    rest1 <- matrix(0, length(glast), k)
    R <- suffix_sum(risk, sstart, send)
    rest[inside] <- R[after[inside]]
    if (k > 0L)
        rest1[inside, ] <- suffix_sum(xrisk, sstart, send)[after[inside], , drop = FALSE]

    den <- rest + E
    h <- W / den
    a <- W / den^2
    b <- a
    tied <- which(nev > 1L)
    if (identical(fit$ties, "efron") && length(tied)) {
        # Efron share steps, only needed where events are tied
        dg <- nev[tied]
        step_of <- rep.int(seq_along(tied), dg)
        share <- sequence(dg) / dg[step_of]
        wbar <- (W[tied] / dg)[step_of]
        den <- rest[tied][step_of] + share * E[tied][step_of]
        steps <- rowsum(cbind(wbar / den, wbar / den^2, share * wbar / den^2), step_of,
                        reorder = FALSE)
        dimnames(steps) <- NULL
        h[tied] <- steps[, 1L]
        a[tied] <- steps[, 2L]
        b[tied] <- steps[, 3L]
    }
    xbar_dh <- rest1 * a + E1 * b

    gs <- st[gfirst]
    codes <- st[sstart]
    efirst <- match(codes, gs)
    elast <- length(gs) + 1L - match(codes, rev(gs))
    efirst[is.na(efirst)] <- 1L
    elast[is.na(elast)] <- 0L
    n_risk <- send[row_stratum[gfirst]] - block_first[gfirst] + 1L

    cumhaz <- running_sum(h, efirst, elast)
    var1 <- running_sum(a, efirst, elast)
    dxbar <- running_sum(xbar_dh, efirst, elast)
    dxbar_v <- if (k > 0L) dxbar %*% fit$var else dxbar
    dxbar_q <- rowSums(dxbar_v * dxbar)
    dimnames(dxbar_v) <- NULL

    strata_levels <- if (is.null(fit$strata)) NULL else levels(fit$strata)
    list(strata = gs, time = tt[gfirst], n.risk = n_risk, n.event = nev,
         wt.event = W, hazard = h, cumhaz = cumhaz, var1 = var1,
         dxbar_v = dxbar_v, dxbar_q = dxbar_q,
         stratum_codes = codes, stratum_rows = cbind(first = sstart, last = send),
         stratum_events = cbind(first = efirst, last = elast),
         sorted_time = tt,
         strata_levels = strata_levels, strata_prefix = strata_prefix(fit),
         nstrata = max(length(strata_levels), 1L),
         coef = d$coef, means = d$means, var = fit$var, ties = fit$ties)
}

# Column sums of the rows of each block of consecutive rows; single-row blocks
# are copied, so the grouping work is only spent on tied times.
block_sums <- function(m, block, first)
{
    size <- diff(c(first, nrow(m) + 1L))
    out <- m[first, , drop = FALSE]
    multi <- size > 1L
    if (any(multi)) {
        rows <- multi[block]
        tied <- rowsum(m[rows, , drop = FALSE], block[rows], reorder = FALSE)
        out[multi, ] <- tied
    }
    dimnames(out) <- NULL
    out
}

# For each element, the sum of it and the later elements of its stratum
# (ranges first[s]..last[s]), added from the end of the stratum backwards.
suffix_sum <- function(v, first, last)
{
    # indexing the matrix as one long vector keeps each update in place
    n <- NROW(v)
    for (j in seq_len(NCOL(v))) {
        off <- (j - 1L) * n
        for (s in seq_along(first)) {
            i <- (last[s]:first[s]) + off
            v[i] <- cumsum(v[i])
        }
    }
    v
}

# What the baseline alone needs: the response, strata, weights and linear
# predictors stored in the fit, without rebuilding the model matrix.
response_design <- function(fit)
{
    n <- nrow(fit$y)
    keep <- !is.na(fit$coefficients)
    list(x = matrix(0, n, 0L),
         time = as.double(fit$y[, 1L]),
         status = as.integer(fit$y[, 2L]),
         strata = if (is.null(fit$strata)) rep.int(1L, n) else as.integer(fit$strata),
         weights = if (is.null(fit$weights)) rep.int(1, n) else fit$weights,
         lp = unname(fit$linear.predictors),
         means = fit$means[keep], coef = fit$coefficients[keep])
}

# A factor from integer codes that index 'levels', without matching strings.
code_factor <- function(codes, levels)
    structure(as.integer(codes), levels = levels, class = "factor")

running_sum <- function(v, first, last)
{
    n <- NROW(v)
    for (j in seq_len(NCOL(v))) {
        off <- (j - 1L) * n
        for (s in seq_along(first)) {
            if (last[s] < first[s])
                next
            i <- (first[s]:last[s]) + off
            v[i] <- cumsum(v[i])
        }
    }
    v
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
