residuals.cox_fit <- function(object, type = c("martingale", "deviance", "score", "schoenfeld",
                                               "scaledsch", "dfbeta", "dfbetas"), ...)
{
    type <- match.arg(type)
    d <- cox_design(object)
    rn <- names(object$linear.predictors)
    if (type %in% c("martingale", "deviance")) {
        pieces <- cox_pieces(d, NULL, object$ties)
        res <- pieces$martingale
        if (type == "deviance")
            res <- deviance_residuals(res, d$status)
        names(res) <- rn
        return(naresid(object$na.action, res))
    }
    if (type %in% c("schoenfeld", "scaledsch")) {
        sch <- cox_schoenfeld(d, object$ties)
        res <- sch$resid
        if (type == "scaledsch" && ncol(res)) {
            res <- res %*% (sum(sch$weights) * object$var)
            for (j in seq_len(ncol(res)))
                res[, j] <- res[, j] + d$coef[j]
        }
        colnames(res) <- names(d$coef)
        attr(res, "time") <- sch$time
        if (!is.null(object$strata))
            attr(res, "strata") <- factor(levels(object$strata)[sch$strata],
                                          levels = levels(object$strata))
        return(res)
    }
    res <- cox_pieces(d, NULL, object$ties, "score")$score
    if (type != "score")
        res <- cox_dfbeta(res, d$weights, object$var, scaled = type == "dfbetas")
    dimnames(res) <- list(rn, names(d$coef))
    naresid(object$na.action, res)
}

deviance_residuals <- function(martingale, status)
{
    expected <- status - martingale
    inside <- martingale + ifelse(status > 0, status * log(expected), 0)
    sign(martingale) * sqrt(pmax(-2 * inside, 0))
}

# The change in the coefficients when a row is left out is, to first order,
# its weighted score residual times the inverse information.
cox_dfbeta <- function(score, weights, var, scaled = FALSE)
{
    if (scaled)
        var <- var / rep(sqrt(diag(var)), each = nrow(var))
    (score * weights) %*% var
}

# The martingale and score residuals of every row at coefficients beta (the
# fitted ones when NULL), and what the Schoenfeld residuals and the
# information of each event time need.
#
# Rows are sorted by stratum and time, and each distinct (stratum, time)
# forms a block. The risk-set totals of a block are tail sums over the sorted
# rows, and every per-row quantity is a cumulative sum over the blocks of its
# stratum, so the cost is a few passes over the n x k data. With Efron ties a
# block of d events is taken in d steps, as the fit does: at step m the
# events count with the fraction f = m / d of their risk, and the hazard
# increment of the step is the mean event weight over that step's total.
# Breslow's method is the single step f = 1. A step's covariate mean is
# (A + f B) / total with A, B the block's non-event and event sums, so sums
# over the steps reduce to a few scalars per block times A and B.
cox_pieces <- function(d, beta = NULL, ties, what = c("martingale", "schoenfeld", "score"),
                       information = FALSE)
{
    what <- match.arg(what)
    n <- length(d$time)
    k <- ncol(d$x)
    ord <- order(d$strata, d$time, method = "radix")
    st <- d$strata[ord]
    tm <- d$time[ord]
    ev <- d$status[ord]
    w <- d$weights[ord]
    means <- d$means
    lp <- if (is.null(beta)) d$lp
          else if (k) drop(d$x %*% beta) - sum(means * beta) + d$offset
          else d$offset
    e_row <- exp(lp)
    e <- e_row[ord]
    r <- w * e

    sb <- block_structure(st, tm)
    blk <- sb$block
    nb <- sb$nblock
    is_ev <- ev == 1L
    ev_blk <- blk[is_ev]
    count <- tabulate(ev_blk, nb)
    ev_seg <- segments(ev_blk)
    has <- which(count > 0L)
    nh <- length(has)
    evw <- block_sum(w[is_ev], ev_seg, nb)[has]
    S0 <- tail_sums(r, sb)[has]
    E0 <- block_sum(r[is_ev], ev_seg, nb)[has]

    nsteps <- if (ties == "efron") count[has] else rep.int(1L, nh)
    step <- rep.int(seq_len(nh), nsteps)
    dstep <- nsteps[step]
    frac <- sequence(nsteps) / dstep
    denom <- if (ties == "efron") (S0 - E0)[step] + frac * E0[step] else S0
    hs <- (evw / nsteps)[step] / denom
    step_seg <- segments(step)
    bsum <- function(v) block_sum(v, step_seg, nh)
    h <- h2 <- numeric(nb)
    h[has] <- bsum(hs)
    h2[has] <- bsum(hs * frac)

    out <- list(order = ord, block = blk, structure = sb, has = has)
    lam <- within_stratum_before(h, sb)[blk] + h[blk] + ev * (h2 - h)[blk]
    msorted <- ev - e * lam
    out$martingale <- numeric(n)
    out$martingale[ord] <- msorted
    if (what == "martingale" || k == 0L) {
        if (what == "score")
            out$score <- matrix(0, n, 0L)
        return(out)
    }

    keep_sorted <- information
    if (keep_sorted)
        xs <- matrix(0, n, k)
    A <- B <- matrix(0, nh, k)
    for (j in seq_len(k)) {
        xj <- d$x[ord, j] - means[j]
        if (keep_sorted)
            xs[, j] <- xj
        rxj <- r * xj
        B[, j] <- block_sum(rxj[is_ev], ev_seg, nb)[has]
        A[, j] <- tail_sums(rxj, sb)[has] - B[, j]
    }
    p0 <- bsum(1 / denom)
    p1 <- bsum(frac / denom)
    xev <- matrix(0, nb, k)
    xev[has, ] <- (A * p0 + B * p1) / nsteps
    out$xev <- xev

    if (information) {
        # the information of each block with events: the event-weighted
        # risk-set variance of the covariates, summed over the steps
        q <- lapply(0:2, function(l) bsum(hs * frac^l / denom))
        info <- array(0, c(nb, k, k))
        for (i in seq_len(k)) for (j in seq_len(i)) {
            rxx <- r * xs[, i] * xs[, j]
            B2 <- block_sum(rxx[is_ev], ev_seg, nb)[has]
            A2 <- tail_sums(rxx, sb)[has] - B2
            v <- A2 * h[has] + B2 * h2[has] -
                (A[, i] * A[, j] * q[[1L]] + (A[, i] * B[, j] + B[, i] * A[, j]) * q[[2L]] +
                     B[, i] * B[, j] * q[[3L]])
            info[has, i, j] <- v
            info[has, j, i] <- v
        }
        out$information <- info
    }

    if (what == "score") {
        # x (delta - e lambda) + e G - delta xbar_event, where G sums the
        # hazard-weighted covariate means over the row's risk sets; a row
        # picks its block's entry in the event or the non-event half
        q0 <- bsum(hs / denom)
        q1 <- bsum(hs * frac / denom)
        q2 <- bsum(hs * frac^2 / denom)
        g <- g2 <- matrix(0, nb, k)
        g[has, ] <- A * q0 + B * q1
        g2[has, ] <- A * q1 + B * q2
        G <- within_stratum_before(g, sb) + g
        Gstack <- rbind(G, G + g2 - g)
        Xstack <- rbind(matrix(0, nb, k), xev)
        pick <- integer(n)
        pick[ord] <- blk + nb * ev
        m_row <- out$martingale
        res <- matrix(0, n, k)
        for (j in seq_len(k))
            res[, j] <- (d$x[, j] - means[j]) * m_row + e_row * Gstack[pick, j] - Xstack[pick, j]
        out$score <- res
    }
    out
}

# Blocks of equal (stratum, time) among rows sorted by stratum and time.
block_structure <- function(st, tm)
{
    n <- length(tm)
    new_block <- c(TRUE, st[-1L] != st[-n] | tm[-1L] != tm[-n])
    block <- cumsum(new_block)
    first <- which(new_block)
    nb <- length(first)
    bst <- st[first]
    new_stratum <- c(TRUE, bst[-1L] != bst[-nb])
    stratum_block <- cumsum(new_stratum)
    first_block <- which(new_stratum)
    last_row <- c(first[first_block[-1L]] - 1L, n)
    list(block = block, nblock = nb, first = first, stratum = stratum_block,
         first_block = first_block, last_row = last_row[stratum_block])
}

# Sums of v within the groups of sorted codes 'group', placed at their codes
# in a vector (or matrix rows) of length ngroup. Differences of one running
# sum, so the sums carry rounding of the order of the running total.
block_sum <- function(v, group, ngroup)
{
    seg <- if (is.list(group)) group else segments(group)
    one <- function(col) {
        out <- numeric(ngroup)
        if (length(seg$ends)) {
            cs <- cumsum(col)[seg$ends]
            out[seg$codes] <- cs - c(0, cs[-length(cs)])
        }
        out
    }
    if (is.matrix(v)) {
        out <- matrix(0, ngroup, ncol(v))
        for (j in seq_len(ncol(v)))
            out[, j] <- one(v[, j])
        return(out)
    }
    one(v)
}

segments <- function(group)
{
    m <- length(group)
    ends <- if (m) which(c(group[-1L] != group[-m], TRUE)) else integer(0)
    list(ends = ends, codes = group[ends])
}

# Sum of v over the rows from each block's first row to the end of its
# stratum: the risk-set totals. The sums run from the end of the data, so
# the last stratum's tail is summed without cancellation.
tail_sums <- function(v, sb)
{
    n <- NROW(v)
    from <- n + 1L - sb$first
    to <- n + 1L - (sb$last_row + 1L)
    one <- function(col) {
        cs <- c(0, cumsum(col[n:1]))
        cs[from + 1L] - cs[to + 1L]
    }
    if (is.matrix(v)) {
        out <- matrix(0, sb$nblock, ncol(v))
        for (j in seq_len(ncol(v)))
            out[, j] <- one(v[, j])
        return(out)
    }
    one(v)
}

# Sum of v over the earlier blocks of the same stratum.
within_stratum_before <- function(v, sb)
{
    one <- function(col) {
        cs <- c(0, cumsum(col))
        cs[seq_along(col)] - cs[sb$first_block][sb$stratum]
    }
    if (is.matrix(v)) {
        out <- matrix(0, nrow(v), ncol(v))
        for (j in seq_len(ncol(v)))
            out[, j] <- one(v[, j])
        return(out)
    }
    one(v)
}

# One row per event of positive weight, ordered by time (then stratum, then
# the caller's row order): covariates minus their risk-weighted mean at that
# event, the mean taken over the Efron steps when ties are split.
cox_schoenfeld <- function(d, ties)
{
    pieces <- cox_pieces(d, NULL, ties, "schoenfeld")
    ord <- pieces$order
    keep <- which(d$status[ord] == 1L & d$weights[ord] > 0)
    k <- ncol(d$x)
    rows <- ord[keep]
    resid <- matrix(0, length(keep), k)
    kb <- pieces$block[keep]
    for (j in seq_len(k))
        resid[, j] <- d$x[rows, j] - d$means[j] - pieces$xev[kb, j]
    o <- order(d$time[rows], d$strata[rows], rows, method = "radix")
    rows <- rows[o]
    list(resid = resid[o, , drop = FALSE], time = d$time[rows], strata = d$strata[rows],
         weights = d$weights[rows], row = rows)
}
