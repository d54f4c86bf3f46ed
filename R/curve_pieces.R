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
curve_pieces <- function(fit)
{
    d <- cox_design(fit)
    n <- length(d$time)
    k <- ncol(d$x)
    ord <- order(d$strata, d$time, method = "radix")
    st <- d$strata[ord]
    tt <- d$time[ord]
    ev <- d$status[ord] != 0L
    w <- d$weights[ord]
    risk <- w * exp(d$lp[ord])
    xc <- d$x[ord, , drop = FALSE] - rep(unname(d$means), each = n)

    # blocks of equal time within a stratum, in sorted order
    starts <- c(TRUE, tt[-1L] != tt[-n] | st[-1L] != st[-n])
    block <- cumsum(starts)
    nb <- block[n]
    bstrat <- st[starts]
    btime <- tt[starts]
    bfirst <- which(starts)

    ev_risk <- risk * ev
    cens_risk <- risk - ev_risk
    sums <- block_sums(cbind(ev_risk, cens_risk, w * ev, xc * ev_risk, xc * cens_risk),
                       block, bfirst)
    E <- sums[, 1L]
    C <- sums[, 2L]
    W <- sums[, 3L]
    E1 <- sums[, 3L + seq_len(k), drop = FALSE]
    C1 <- sums[, 3L + k + seq_len(k), drop = FALSE]
    nev <- tabulate(block[ev], nb)

    # block ranges of each stratum, and its end in the sorted rows
    sfirst <- which(c(TRUE, bstrat[-1L] != bstrat[-nb]))
    slast <- c(sfirst[-1L] - 1L, nb)
    send <- c(bfirst[sfirst[-1L]] - 1L, n)
    n_risk <- send[cumsum(seq_len(nb) %in% sfirst)] - bfirst + 1L

    # risk totals of the later blocks of the stratum, then the censored
    # members of the block, then its events (the order the fit adds them in)
    rest <- later_sum(C + E, sfirst, slast) + C
    rest1 <- later_sum(C1 + E1, sfirst, slast) + C1

    keep <- nev > 0L
    g <- which(keep)
    den <- rest[g] + E[g]
    h <- W[g] / den
    a <- W[g] / den^2
    b <- a
    tied <- which(nev[g] > 1L)
    if (identical(fit$ties, "efron") && length(tied)) {
        # Efron share steps, only needed where events are tied
        gt <- g[tied]
        dg <- nev[gt]
        step_of <- rep.int(seq_along(gt), dg)
        share <- sequence(dg) / dg[step_of]
        wbar <- (W[gt] / dg)[step_of]
        den <- rest[gt][step_of] + share * E[gt][step_of]
        steps <- rowsum(cbind(wbar / den, wbar / den^2, share * wbar / den^2), step_of,
                        reorder = FALSE)
        h[tied] <- steps[, 1L]
        a[tied] <- steps[, 2L]
        b[tied] <- steps[, 3L]
    }
    xbar_dh <- rest1[g, , drop = FALSE] * a + E1[g, , drop = FALSE] * b

    # event blocks of each stratum
    gs <- bstrat[g]
    codes <- unique(bstrat)
    efirst <- match(codes, gs)
    elast <- length(gs) + 1L - match(codes, rev(gs))
    efirst[is.na(efirst)] <- 1L
    elast[is.na(elast)] <- 0L

    cumhaz <- running_sum(h, efirst, elast)
    var1 <- running_sum(a, efirst, elast)
    dxbar <- xbar_dh
    for (j in seq_len(k))
        dxbar[, j] <- running_sum(xbar_dh[, j], efirst, elast)
    dxbar_v <- dxbar %*% fit$var
    dxbar_q <- rowSums(dxbar_v * dxbar)
    dimnames(dxbar_v) <- NULL

    strata_levels <- if (is.null(fit$strata)) NULL else levels(fit$strata)
    list(strata = gs, time = btime[g], n.risk = n_risk[g], n.event = nev[g],
         wt.event = W[g], hazard = h, cumhaz = cumhaz, var1 = var1,
         dxbar_v = dxbar_v, dxbar_q = dxbar_q,
         stratum_codes = codes, stratum_rows = cbind(first = bfirst[sfirst], last = send),
         stratum_events = cbind(first = efirst, last = elast),
         sorted_time = tt, sorted_status = ev,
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

# For each element, the sum of the later elements of its stratum (ranges
# first[s]..last[s]), added from the end of the stratum backwards.
later_sum <- function(v, first, last)
{
    if (is.matrix(v)) {
        for (j in seq_len(ncol(v)))
            v[, j] <- later_sum(v[, j], first, last)
        return(v)
    }
    out <- numeric(length(v))
    for (s in seq_along(first)) {
        i <- first[s]:last[s]
        m <- length(i)
        if (m > 1L)
            out[i[-m]] <- rev(cumsum(rev(v[i[-1L]])))
    }
    out
}

# A factor from integer codes that index 'levels', without matching strings.
code_factor <- function(codes, levels)
    structure(as.integer(codes), levels = levels, class = "factor")

running_sum <- function(v, first, last)
{
    for (s in seq_along(first)) {
        if (last[s] < first[s])
            next
        i <- first[s]:last[s]
        v[i] <- cumsum(v[i])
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
