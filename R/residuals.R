residuals.cox_fit <- function(object, type = c("martingale", "deviance", "score", "schoenfeld",
                                               "scaledsch", "dfbeta", "dfbetas"), ...)
{
    type <- match.arg(type)
    d <- cox_design(object)
    rn <- names(object$linear.predictors)
    if (type %in% c("martingale", "deviance")) {
        pieces <- cox_pieces(d, d$coef, object$ties, score = FALSE)
        res <- pieces$martingale
        if (type == "deviance")
            res <- deviance_residuals(res, d$status)
        names(res) <- rn
        return(naresid(object$na.action, res))
    }
    if (type %in% c("schoenfeld", "scaledsch")) {
        sch <- cox_schoenfeld(d, object$ties)
        res <- sch$resid
        if (type == "scaledsch" && ncol(res))
            res <- sum(sch$weights) * res %*% object$var + rep(d$coef, each = nrow(res))
        dimnames(res) <- list(format(sch$time, trim = TRUE), names(d$coef))
        attr(res, "time") <- sch$time
        if (!is.null(object$strata))
            attr(res, "strata") <- factor(levels(object$strata)[sch$strata],
                                          levels = levels(object$strata))
        return(res)
    }
    res <- cox_pieces(d, d$coef, object$ties)$score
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
    res <- (score * weights) %*% var
    if (scaled)
        res <- res / rep(sqrt(diag(var)), each = nrow(res))
    res
}

# The martingale and score residuals of every row at coefficients beta.
#
# Rows are sorted by stratum and time, and each distinct (stratum, time)
# forms a block. The risk-set totals of a block are tail sums over the sorted
# rows, and every per-row quantity is a cumulative sum over the blocks of its
# stratum, so the cost is a few passes over the n x k data. With Efron ties a
# block of d events is taken in d steps, as the fit does: at step m the
# events count with the fraction m / d of their risk, and the hazard
# increment of the step is the mean event weight over that step's total.
cox_pieces <- function(d, beta, ties, score = TRUE, information = FALSE)
{
    n <- length(d$time)
    k <- ncol(d$x)
    xc <- d$x - rep(d$means, each = n)
    lp <- if (k) drop(xc %*% beta) + d$offset else d$offset
    ord <- order(d$strata, d$time, method = "radix")
    st <- d$strata[ord]
    tm <- d$time[ord]
    ev <- d$status[ord]
    w <- d$weights[ord]
    xs <- xc[ord, , drop = FALSE]
    e <- exp(lp[ord])
    r <- w * e

    sb <- block_structure(st, tm)
    blk <- sb$block
    nb <- sb$nblock
    is_ev <- ev == 1L
    ev_blk <- blk[is_ev]
    count <- tabulate(ev_blk, nb)
    evw <- block_sum(w[is_ev], ev_blk, nb)
    S0 <- tail_sums(r, sb)
    E0 <- block_sum(r[is_ev], ev_blk, nb)
    need_x <- score && k > 0L
    if (need_x) {
        rx <- r * xs
        S1 <- tail_sums(rx, sb)
        E1 <- block_sum(rx[is_ev, , drop = FALSE], ev_blk, nb)
    }

    has <- which(count > 0L)
    h <- h2 <- numeric(nb)
    if (need_x)
        g <- g2 <- xev <- matrix(0, nb, k)
    if (ties == "breslow") {
        h[has] <- evw[has] / S0[has]
        h2 <- h
        if (need_x) {
            xbar <- S1[has, , drop = FALSE] / S0[has]
            g[has, ] <- h[has] * xbar
            g2 <- g
            xev[has, ] <- xbar
        }
    } else {
        dd <- count[has]
        step_blk <- rep.int(has, dd)
        dstep <- rep.int(dd, dd)
        frac <- sequence(dd) / dstep
        denom <- (S0 - E0)[step_blk] + frac * E0[step_blk]
        hs <- (evw[step_blk] / dstep) / denom
        local <- rep.int(seq_along(has), dd)
        h[has] <- block_sum(hs, local, length(has))
        h2[has] <- block_sum(hs * frac, local, length(has))
        if (need_x) {
            xbar <- ((S1 - E1)[step_blk, , drop = FALSE] + frac * E1[step_blk, , drop = FALSE]) /
                denom
            g[has, ] <- block_sum(hs * xbar, local, length(has))
            g2[has, ] <- block_sum((hs * frac) * xbar, local, length(has))
            xev[has, ] <- block_sum(xbar, local, length(has)) / dd
        }
    }

    lam <- within_stratum_before(h, sb)[blk] + ifelse(is_ev, h2[blk], h[blk])
    mart <- numeric(n)
    mart[ord] <- ev - e * lam
    out <- list(martingale = mart, order = ord, block = blk, structure = sb)
    if (information && need_x) {
        # the information contributed by each block with events: the
        # event-weighted risk-set variance of the covariates, summed over
        # the Efron steps
        info <- array(0, c(nb, k, k))
        for (i in seq_len(k)) for (j in seq_len(i)) {
            rxx <- rx[, i] * xs[, j]
            S2 <- tail_sums(rxx, sb)
            if (ties == "breslow") {
                v <- evw[has] * (S2[has] / S0[has] - xbar[, i] * xbar[, j])
            } else {
                E2 <- block_sum(rxx[is_ev], ev_blk, nb)
                S2m <- (S2 - E2)[step_blk] + frac * E2[step_blk]
                v <- block_sum(hs * (S2m - denom * xbar[, i] * xbar[, j]), local, length(has))
            }
            info[has, i, j] <- v
            info[has, j, i] <- v
        }
        out$information <- info
    }
    if (score) {
        res <- matrix(0, n, k)
        if (k) {
            G <- within_stratum_before(g, sb)[blk, , drop = FALSE]
            own <- g[blk, , drop = FALSE]
            own[is_ev, ] <- g2[blk[is_ev], , drop = FALSE]
            G <- G + own
            res[ord, ] <- ev * (xs - xev[blk, , drop = FALSE]) - e * (xs * lam - G)
            out$xev <- xev
            out$xs <- xs
        }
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

block_sum <- function(v, group, ngroup)
{
    if (is.matrix(v)) {
        out <- matrix(0, ngroup, ncol(v))
        if (length(group))
            out[sort(unique(group)), ] <- rowsum(v, group, reorder = TRUE)
        return(out)
    }
    out <- numeric(ngroup)
    if (length(group))
        out[sort(unique(group))] <- rowsum(v, group, reorder = TRUE)[, 1L]
    out
}

# Sum of v over the rows from each block's first row to the end of its
# stratum: the risk-set totals. The sums run from the end of the data, so
# the last stratum's tail is summed without cancellation.
tail_sums <- function(v, sb)
{
    nxt <- sb$last_row + 1L
    one <- function(col) {
        cs <- c(rev(cumsum(rev(col))), 0)
        cs[sb$first] - cs[nxt]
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
    pieces <- cox_pieces(d, d$coef, ties)
    ord <- pieces$order
    keep <- which(d$status[ord] == 1L & d$weights[ord] > 0)
    k <- ncol(d$x)
    resid <- if (k) pieces$xs[keep, , drop = FALSE] -
                     pieces$xev[pieces$block[keep], , drop = FALSE]
             else matrix(0, length(keep), 0L)
    rows <- ord[keep]
    o <- order(d$time[rows], d$strata[rows], rows, method = "radix")
    rows <- rows[o]
    list(resid = resid[o, , drop = FALSE], time = d$time[rows], strata = d$strata[rows],
         weights = d$weights[rows], row = rows)
}
