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
# information of each event time need, for right-censored and (start, stop]
# rows alike. A row's expected count sums the hazard increments of the event
# times of its risk sets, and its score residual the hazard-weighted
# covariate means there: running sums over the event times of its stratum,
# taken at its time and at its start. With Efron ties an event row bears
# its share of its own time's steps.
cox_pieces <- function(d, beta = NULL, ties, what = c("martingale", "schoenfeld", "score"),
                       information = FALSE)
{
    what <- match.arg(what)
    n <- length(d$time)
    k <- ncol(d$x)
    lp <- if (is.null(beta)) d$lp
          else if (k) drop(d$x %*% beta) - sum(d$means * beta) + d$offset
          else d$offset
    e_row <- exp(lp)
    tab <- risk_set_table(d, beta, ties, squares = isTRUE(information),
                          columns = what != "martingale", rows = TRUE)
    nh <- length(tab$time)
    steps <- risk_set_steps(tab, ties, moments = what != "martingale")
    h <- steps$h
    h2 <- steps$h2
    status <- d$status
    pos <- risk_set_rows(d, tab, which(status == 1L))
    out <- list(martingale = status - e_row * over_risk_sets(h, h2, tab, pos))
    # an event row's own time; every other row points at the first, unused
    if (what == "schoenfeld" || !isFALSE(information))
        out$row_block <- replace(rep.int(1L, n), pos$events, pos$own)
    if (what == "martingale" || k == 0L) {
        if (what == "score")
            out$score <- matrix(0, n, 0L)
        if (what == "schoenfeld")
            out$xev <- matrix(0, nh, 0L)
        return(out)
    }
    A <- tab$A
    B <- tab$B
    p0 <- steps$p0
    p1 <- steps$p1
    out$xev <- (A * p0 + B * p1) / steps$nsteps
    if (what == "score") {
        # x (delta - e lambda) + e G - delta xbar_event, where G sums the
        # hazard-weighted covariate means over the row's risk sets
        q0 <- steps$q[[1L]]
        q1 <- steps$q[[2L]]
        q2 <- steps$q[[3L]]
        res <- matrix(0, n, k)
        for (j in seq_len(k)) {
            g <- A[, j] * q0 + B[, j] * q1
            g2 <- A[, j] * q1 + B[, j] * q2
            res[, j] <- (d$x[, j] - d$means[j]) * out$martingale +
                e_row * over_risk_sets(g, g2, tab, pos) - event_means(out$xev[, j], pos, n)
        }
        out$score <- res
    }
    if (!isFALSE(information)) {
        # the information of each event time: the event-weighted risk-set
        # variance of the covariates, summed over the steps,
        #   N2 h + E2 h2 - (A A' q0 + (A B' + B A') q1 + B B' q2)
        q <- steps$q
        if (is.function(information)) {
            # given a function of the rows' event times, only the sums
            # weighted by what it returns are kept. The terms in N2 and E2
            # are sums over the rows of their risk-weighted squares, each
            # row weighted by the weighted hazard of its risk sets: one
            # cross product over the rows, with no k x k sums per time
            wb <- information(out$row_block, nh)
            xc <- d$x - rep(unname(d$means), each = n)
            r <- d$weights * e_row
            pairs <- function(P, Q, v) crossprod(P, Q * v)
            info <- lapply(wb, function(wt) {
                c_row <- r * over_risk_sets(wt * h, wt * h2, tab, pos)
                m <- pairs(xc, xc, c_row) -
                    (pairs(A, A, wt * q[[1L]]) + pairs(A, B, wt * q[[2L]]) +
                         pairs(B, A, wt * q[[2L]]) + pairs(B, B, wt * q[[3L]]))
                m <- (m + t(m)) / 2
                dimnames(m) <- NULL
                m
            })
        } else {
            info <- array(0, c(nh, k, k))
            for (i in seq_len(k)) for (j in seq_len(i)) {
                at <- (i - 1L) * i / 2 + j
                v <- tab$N2[, at] * h + tab$E2[, at] * h2 -
                    (A[, i] * A[, j] * q[[1L]] + (A[, i] * B[, j] + B[, i] * A[, j]) * q[[2L]] +
                         B[, i] * B[, j] * q[[3L]])
                info[, i, j] <- v
                info[, j, i] <- v
            }
        }
        out$information <- info
    }
    out
}

# The risk-set mean v of each event row's own time, 0 for the other rows.
event_means <- function(v, pos, n)
{
    if (!is.null(pos$pick))
        return(c(numeric(length(v) + 1L), v)[pos$pick])
    out <- numeric(n)
    out[pos$events] <- v[pos$own]
    out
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
