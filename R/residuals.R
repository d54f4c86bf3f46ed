residuals.cox_fit <- function(object, type = c("martingale", "deviance", "score", "schoenfeld",
                                               "scaledsch", "dfbeta", "dfbetas"),
                              collapse = NULL, ...)
{
    type <- match.arg(type)
    check_dots(..., .method_name = "residuals")
    if (!is.null(collapse))
        return(collapsed_residuals(object, type, collapse))
    d <- cox_design(object, intervals = TRUE)
    rn <- names(object$linear.predictors)
    if (type %in% c("martingale", "deviance")) {
        # status less the expected count of the curves and predictions: each
        # time's events shared out over its risk set in proportion to risk,
        # whatever the tie method (the single step of the Breslow pass)
        pieces <- cox_pieces(d, NULL, "breslow")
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
            # scaled by the number of events (rows), whatever their weights
            res <- res %*% (nrow(res) * object$var)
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
        res <- cox_dfbeta(res, d$weights, object$var, scaled = type == "dfbetas",
                          by = d$weight_scale)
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
# its weighted score residual times the inverse information. With weights
# divided by 'by' the variance is taken on their scale (times 'by'), so the
# product is the same; the standard errors stay those of the caller's.
cox_dfbeta <- function(score, weights, var, scaled = FALSE, by = 1)
{
    if (scaled)
        se <- sqrt(diag(var))
    if (by != 1)
        var <- var * by
    if (scaled)
        var <- var / rep(se, each = nrow(var))
    weight_rows(score, weights) %*% var
}

# Rows of m times their weights; unit weights (the usual case) skip the pass
# over the whole matrix.
weight_rows <- function(m, weights)
{
    if (all(weights == 1)) m else m * weights
}

# The martingale and score residuals of every row at coefficients beta (the
# fitted ones when NULL), and what the Schoenfeld residuals and the
# information of each event time need.
#
# Each distinct (stratum, time) forms a block; blocks are numbered by stratum,
# then time. The rows are sorted backwards (stratum, time and status all
# descending), so a running sum down the sorted rows reaches every risk-set
# total, the events of a block come first within it, and both the risk-set
# and the event sums of a block are differences of one running sum; the
# first stratum's late risk sets are summed without cancellation. Per-row
# quantities are running sums over the blocks of a stratum, so the cost is a
# few passes over the n x k data. With Efron ties a block of d events is
# taken in d steps, as the fit does: at step m the events count with the
# fraction f = m / d of their risk, and the hazard increment of the step is
# the mean event weight over that step's total. Breslow's method is the
# single step f = 1. A step's covariate mean is (A + f B) / total with A, B
# the block's non-event and event sums, so sums over the steps reduce to a
# few scalars per block times A and B.
cox_pieces <- function(d, beta = NULL, ties, what = c("martingale", "schoenfeld", "score"),
                       information = FALSE)
{
    what <- match.arg(what)
    if (!is.null(d$start))
        return(interval_pieces(d, beta, ties, what, information))
    n <- length(d$time)
    k <- ncol(d$x)
    ord <- order(d$strata, d$time, d$status, decreasing = TRUE, method = "radix")
    tm <- d$time[ord]
    ev <- d$status[ord]
    w <- d$weights[ord]
    means <- d$means
    lp <- if (is.null(beta)) d$lp
          else if (k) drop(d$x %*% beta) - sum(means * beta) + d$offset
          else d$offset
    e_row <- exp(lp)
    r <- (d$weights * e_row)[ord]

    sb <- block_structure(d$strata, ord, tm)
    blk <- sb$block
    nb <- sb$nblock
    count <- tabulate(blk[ev == 1L], nb)
    has <- which(count > 0L)
    nh <- length(has)
    sums <- block_summer(sb, count)
    evw <- sums(w * ev)$event[has]
    rs <- sums(r)
    S0 <- rs$risk[has]
    E0 <- rs$event[has]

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

    # per-row quantities are taken in the caller's order from small tables
    # indexed by the row's block, offset by nb for events
    status <- d$status
    row_block <- integer(n)
    row_block[ord] <- blk
    pick <- row_block + nb * status
    H <- within_stratum_before(h, sb) + h
    out <- list(order = ord, block = blk, row_block = row_block, structure = sb, has = has)
    out$martingale <- status - e_row * c(H, H + (h2 - h))[pick]
    if (what == "martingale" || k == 0L) {
        if (what == "score")
            out$score <- matrix(0, n, 0L)
        return(out)
    }

    p0 <- bsum(1 / denom)
    p1 <- bsum(frac / denom)
    score <- what == "score"
    if (score) {
        # x (delta - e lambda) + e G - delta xbar_event, where G sums the
        # hazard-weighted covariate means over the row's risk sets; a row
        # picks its block's entry in the event or the non-event half
        q0 <- bsum(hs / denom)
        q1 <- bsum(hs * frac / denom)
        q2 <- bsum(hs * frac^2 / denom)
        m_row <- out$martingale
        none <- numeric(nb)
        res <- matrix(0, n, k)
    }
    if (!isFALSE(information))
        xs <- rxs <- vector("list", k)
    A <- B <- matrix(0, nh, k)
    xev <- matrix(0, nb, k)
    for (j in seq_len(k)) {
        xc <- d$x[, j] - means[j]
        xj <- xc[ord]
        if (!isFALSE(information)) {
            xs[[j]] <- xj
            rxs[[j]] <- r * xj
        }
        bs <- sums(r * xj)
        B[, j] <- bj <- bs$event[has]
        A[, j] <- aj <- bs$risk[has] - bj
        xev[has, j] <- (aj * p0 + bj * p1) / nsteps
        if (score) {
            g <- g2 <- none
            g[has] <- aj * q0 + bj * q1
            g2[has] <- aj * q1 + bj * q2
            G <- within_stratum_before(g, sb) + g
            res[, j] <- xc * m_row + e_row * c(G, G + g2 - g)[pick] -
                c(none, xev[, j])[pick]
        }
    }
    out$xev <- xev
    if (score)
        out$score <- res

    if (!isFALSE(information)) {
        # the information of each block with events: the event-weighted
        # risk-set variance of the covariates, summed over the steps
        q <- lapply(0:2, function(l) bsum(hs * frac^l / denom))
        # a function of the blocks of the rows gives weights of the blocks:
        # then only the weighted sums of the informations are kept, not one
        # k x k matrix per block
        weighted <- is.function(information)
        if (weighted) {
            wb <- lapply(information(row_block, nb), function(wt) wt[has])
            info <- lapply(wb, function(wt) matrix(0, k, k))
        } else {
            info <- array(0, c(nb, k, k))
        }
        for (i in seq_len(k)) for (j in seq_len(i)) {
            bs <- sums(rxs[[i]] * xs[[j]])
            B2 <- bs$event[has]
            A2 <- bs$risk[has] - B2
            v <- A2 * h[has] + B2 * h2[has] -
                (A[, i] * A[, j] * q[[1L]] + (A[, i] * B[, j] + B[, i] * A[, j]) * q[[2L]] +
                     B[, i] * B[, j] * q[[3L]])
            if (weighted) {
                for (l in seq_along(wb))
                    info[[l]][i, j] <- info[[l]][j, i] <- sum(wb[[l]] * v)
            } else {
                info[has, i, j] <- v
                info[has, j, i] <- v
            }
        }
        out$information <- info
    }
    out
}

# Blocks of equal (stratum, time) among rows sorted backwards by stratum and
# time ('ord' sorts the strata codes, 'tm' is the sorted time). Blocks are
# numbered forwards (stratum, then time rising), so the numbering runs
# against the rows; 'first' and 'last' are the rows of each block and 'top'
# the first row of its stratum.
block_structure <- function(strata, ord, tm)
{
    n <- length(tm)
    new_block <- c(TRUE, tm[-1L] != tm[-n])
    # strata change where the counts of the (descending) codes add up
    new_block[cumsum(rev(tabulate(strata)))[-max(strata, 1L)] + 1L] <- TRUE
    new_block <- new_block[seq_len(n)]
    back <- cumsum(new_block)
    nb <- back[n]
    block <- nb + 1L - back
    first_row <- which(new_block)
    last_row <- c(first_row[-1L] - 1L, n)
    bst <- strata[ord[first_row]]
    new_stratum <- c(TRUE, bst[-1L] != bst[-nb])
    top <- first_row[new_stratum][cumsum(new_stratum)]
    rev_blocks <- nb:1
    fwd_new <- c(new_stratum[-1L], TRUE)[rev_blocks]
    stratum_block <- cumsum(fwd_new)
    list(block = block, nblock = nb, first = first_row[rev_blocks],
         last = last_row[rev_blocks], top = top[rev_blocks], stratum = stratum_block,
         first_block = which(fwd_new))
}

# For v over the backwards-sorted rows: per block (in block order), the sum
# over its risk set and the sum over its events, both from one running sum.
# The positions read are worked out once for every v over this structure.
block_summer <- function(sb, count)
{
    at <- function(i) list(pos = pmax(i - 1L, 1L), zero = which(i == 1L))
    top <- at(sb$top)
    from <- at(sb$first)
    to <- at(sb$first + count)
    last <- sb$last
    function(v) {
        cs <- cumsum(v)
        before <- function(i) {
            out <- cs[i$pos]
            out[i$zero] <- 0
            out
        }
        list(risk = cs[last] - before(top), event = before(to) - before(from))
    }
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
cox_schoenfeld <- function(d, ties, pieces = cox_pieces(d, NULL, ties, "schoenfeld"))
{
    rows <- schoenfeld_rows(d)
    kb <- pieces$row_block[rows]
    k <- ncol(d$x)
    resid <- matrix(0, length(rows), k)
    for (j in seq_len(k))
        resid[, j] <- d$x[rows, j] - d$means[j] - pieces$xev[kb, j]
    list(resid = resid, time = d$time[rows], strata = d$strata[rows],
         weights = d$weights[rows], row = rows)
}

schoenfeld_rows <- function(d)
{
    rows <- which(d$status == 1L & d$weights > 0)
    rows[order(d$time[rows], d$strata[rows], method = "radix")]
}
