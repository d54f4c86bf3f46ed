# The martingale and score residuals of (start, stop] rows, and what the
# Schoenfeld residuals need, from the risk-set sums of the companion's walk.
# The quantities are those of cox_pieces(), with a row's hazard summed only
# over the event times of its own interval: cumulative sums over the event
# times of its stratum, taken at its stop and at its start.
interval_pieces <- function(d, beta = NULL, ties, what = c("martingale", "schoenfeld", "score"),
                            information = FALSE)
{
    what <- match.arg(what)
    n <- length(d$time)
    k <- ncol(d$x)
    lp <- if (is.null(beta)) d$lp
          else if (k) drop(d$x %*% beta) - sum(d$means * beta) + d$offset
          else d$offset
    e_row <- exp(lp)
    codes <- d$strata
    tab <- interval_risk_table(d, if (is.null(beta)) d$coef else beta, ties,
                               squares = !isFALSE(information))
    nh <- length(tab$time)
    ev_time <- tab$time
    ev_stratum <- tab$stratum
    count <- tab$count
    evw <- tab$evw
    E0 <- tab$E0
    N0 <- tab$N0
    A <- tab$A
    B <- tab$B

    nsteps <- if (ties == "efron") as.integer(count) else rep.int(1L, nh)
    step <- rep.int(seq_len(nh), nsteps)
    frac <- sequence(nsteps) / nsteps[step]
    denom <- if (ties == "efron") N0[step] + frac * E0[step] else (N0 + E0)[step]
    hs <- (evw / nsteps)[step] / denom
    bsum <- function(v) as.vector(rowsum(v, step, reorder = FALSE))
    h <- bsum(hs)
    h2 <- bsum(hs * frac)

    # for each row, the event times of its stratum up to its stop and up to
    # its start, as positions in the table of event times
    upto_stop <- upto_start <- integer(n)
    for (s in unique(codes)) {
        rows <- which(codes == s)
        at <- which(ev_stratum == s)
        if (!length(at))
            next
        times <- ev_time[at]
        base <- at[1L] - 1L
        upto_stop[rows] <- base + findInterval(d$time[rows], times)
        upto_start[rows] <- base + findInterval(d$start[rows], times)
    }
    status <- d$status
    own <- ifelse(status == 1L, upto_stop, 0L)
    between <- function(v) {
        cv <- c(0, cumsum(v))
        cv[upto_stop + 1L] - cv[upto_start + 1L]
    }
    H <- between(h)
    ev_rows <- status == 1L
    H[ev_rows] <- H[ev_rows] + (h2 - h)[own[ev_rows]]
    row_block <- replace(rep.int(1L, n), ev_rows, own[ev_rows])
    out <- list(martingale = status - e_row * H, row_block = row_block,
                block = row_block, order = seq_len(n))
    if (what == "martingale" || k == 0L) {
        if (what == "score")
            out$score <- matrix(0, n, 0L)
        if (what == "schoenfeld")
            out$xev <- matrix(0, nh, 0L)
        return(out)
    }
    p0 <- bsum(1 / denom)
    p1 <- bsum(frac / denom)
    out$xev <- (A * p0 + B * p1) / nsteps
    if (what == "score") {
        q0 <- bsum(hs / denom)
        q1 <- bsum(hs * frac / denom)
        q2 <- bsum(hs * frac^2 / denom)
        res <- matrix(0, n, k)
        for (j in seq_len(k)) {
            g <- A[, j] * q0 + B[, j] * q1
            g2 <- A[, j] * q1 + B[, j] * q2
            G <- between(g)
            G[ev_rows] <- G[ev_rows] + (g2 - g)[own[ev_rows]]
            xev_row <- numeric(n)
            xev_row[ev_rows] <- out$xev[own[ev_rows], j]
            res[, j] <- (d$x[, j] - d$means[j]) * out$martingale + e_row * G - xev_row
        }
        out$score <- res
    }
    if (!isFALSE(information)) {
        # the information of each event time: the event-weighted risk-set
        # variance of the covariates, summed over the steps; given a
        # function of the rows' event times, only the sums weighted by what
        # it returns are kept, as cox_pieces() does
        q <- lapply(0:2, function(l) bsum(hs * frac^l / denom))
        weighted <- is.function(information)
        if (weighted) {
            wb <- information(row_block, nh)
            info <- lapply(wb, function(wt) matrix(0, k, k))
        } else {
            info <- array(0, c(nh, k, k))
        }
        for (i in seq_len(k)) for (j in seq_len(i)) {
            at <- (i - 1L) * i / 2 + j
            v <- tab$N2[, at] * h + tab$E2[, at] * h2 -
                (A[, i] * A[, j] * q[[1L]] + (A[, i] * B[, j] + B[, i] * A[, j]) * q[[2L]] +
                     B[, i] * B[, j] * q[[3L]])
            if (weighted) {
                for (l in seq_along(wb))
                    info[[l]][i, j] <- info[[l]][j, i] <- sum(wb[[l]] * v)
            } else {
                info[, i, j] <- v
                info[, j, i] <- v
            }
        }
        out$information <- info
    }
    out
}

# Residuals summed within the groups of 'collapse', one row per group in
# order of first appearance: per subject, for rows that split one subject's
# follow-up. Deviance residuals are formed from the summed martingale
# residuals and events.
collapsed_residuals <- function(object, type, collapse)
{
    if (type %in% c("schoenfeld", "scaledsch"))
        stop(gettextf("'collapse' sums residuals of rows; \"%s\" residuals belong to event times, not rows",
                      type), call. = FALSE)
    n <- object$n
    if (NROW(collapse) != n || anyNA(collapse))
        stop(gettextf("'collapse' must have one value per observation of the fit (%d), without missing values, not %s",
                      n, describe_value(collapse)), call. = FALSE)
    group <- match(collapse, unique(collapse))
    sum_rows <- function(m) {
        out <- rowsum(m, group, reorder = FALSE)
        rownames(out) <- as.character(unique(collapse))
        out
    }
    if (type %in% c("martingale", "deviance")) {
        m <- residuals(object, "martingale")
        if (!is.null(object$na.action))
            m <- m[!is.na(m)]
        res <- sum_rows(m)[, 1L]
        if (type == "deviance")
            res <- deviance_residuals(res, sum_rows(cox_design(object, intervals = TRUE)$status)[, 1L])
        return(res)
    }
    res <- residuals(object, type)
    if (!is.null(object$na.action))
        res <- res[stats::complete.cases(res), , drop = FALSE]
    sum_rows(res)
}

# The risk-set sums of every event time of a (start, stop] fit's design at
# coefficients b, from the companion's walk: one row per event time, sorted
# by stratum and time.
interval_risk_table <- function(d, b, ties, squares = FALSE)
{
    n <- length(d$time)
    k <- ncol(d$x)
    codes <- d$strata
    ord <- order(codes, d$time, method = "radix")
    sc <- codes[ord]
    marks <- c(as.integer(sc[-1L] != sc[-n]), 1L)
    by_start <- order(sc, d$start[ord], method = "radix") - 1L
    x <- d$x
    if (!is.double(x))
        storage.mode(x) <- "double"
    sums_routine <- C_interval_risk_sets
    rec <- .Call(sums_routine, d$start[ord], d$time[ord], d$status[ord], x, ord,
                 as.double(d$offset[ord]), as.double(d$weights[ord]), marks, by_start,
                 if (ties == "efron") 1L else 0L, as.double(unname(b)), as.integer(squares))
    rec <- rec[, order(rec[1L, ]), drop = FALSE]
    pos <- as.integer(rec[1L, ])
    np <- k * (k + 1L) / 2
    list(time = d$time[ord][pos], stratum = sc[pos], count = as.integer(rec[2L, ]),
         evw = rec[3L, ], E0 = rec[4L, ], N0 = rec[5L, ], n_risk = as.integer(rec[6L, ]),
         A = t(rec[6L + seq_len(k), , drop = FALSE]),
         B = t(rec[6L + k + seq_len(k), , drop = FALSE]),
         N2 = if (squares) t(rec[6L + 2L * k + seq_len(np), , drop = FALSE]),
         E2 = if (squares) t(rec[6L + 2L * k + np + seq_len(np), , drop = FALSE]))
}

# The curve pieces of a (start, stop] fit, as curve_pieces() gives them for
# right-censored data: per stratum and event time the hazard (each time's
# event weight over the risk total of its (start, stop] risk set, for
# either tie method), its running sum, the running variance terms and the
# hazard-weighted covariate means; the rows of each stratum by stop and by
# start time, for the numbers at risk at other times.
interval_curve_pieces <- function(fit, covariates = TRUE, totals = FALSE)
{
    if (totals)
        refuse_intervals(fit)
    d <- cox_design(fit, intervals = TRUE)
    k <- length(d$coef)
    tab <- interval_risk_table(d, d$coef, fit$ties)
    by <- d$weight_scale
    den <- tab$N0 + tab$E0
    W <- tab$evw
    h <- W / den
    a <- W / den^2
    gs <- tab$stratum
    n <- length(d$time)
    ord <- order(d$strata, d$time, method = "radix")
    st <- d$strata[ord]
    first <- which(c(TRUE, st[-1L] != st[-n]))
    sstart <- first
    send <- c(first[-1L] - 1L, n)
    codes <- st[sstart]
    ng <- tabulate(gs, nbins = max(codes))[codes]
    elast <- cumsum(ng)
    efirst <- elast - ng + 1L
    efirst[ng == 0L] <- 1L
    elast[ng == 0L] <- 0L
    cumhaz <- running_sum(h, efirst, elast)
    var1 <- running_sum(a, efirst, elast)
    if (by != 1) {
        var1 <- var1 / by
        W <- W * by
    }
    dxbar <- matrix(0, length(h), k)
    for (j in seq_len(k))
        dxbar[, j] <- running_sum((tab$A[, j] + tab$B[, j]) * a, efirst, elast)
    dxbar_v <- if (k > 0L) dxbar %*% fit$var else dxbar
    dxbar_q <- rowSums(dxbar_v * dxbar)
    dimnames(dxbar_v) <- NULL
    dimnames(dxbar) <- NULL
    strata_levels <- if (is.null(fit$strata)) NULL else levels(fit$strata)
    list(strata = gs, time = tab$time, n.risk = tab$n_risk, n.event = tab$count,
         wt.event = W, wt.risk = den * by, hazard = h, cumhaz = cumhaz, var1 = var1,
         dxbar_v = dxbar_v, dxbar_q = dxbar_q, dxbar = dxbar,
         stratum_codes = codes, stratum_rows = cbind(first = sstart, last = send),
         stratum_events = cbind(first = efirst, last = elast),
         sorted_time = d$time[ord],
         sorted_start = d$start[order(d$strata, d$start, method = "radix")],
         strata_levels = strata_levels, strata_prefix = strata_prefix(fit),
         nstrata = max(length(strata_levels), 1L),
         coef = d$coef, means = d$means, var = fit$var, ties = fit$ties,
         column.risk = NULL, column.event = NULL, weight_scale = by)
}

# predict(type = "expected") for (start, stop] rows: each row's relative risk
# times the baseline hazard over the event times of its interval, the
# difference of the stratum's cumulative hazard at its stop and at its start.
# On the fit's own rows that is the expected count of the martingale
# residuals, taken from them so that the two agree to the last bit. The
# standard error takes the delta-method route of the right-censored
# curves, with every running sum over the events replaced by its
# difference over the interval. 'finish' FALSE gives the values with the
# rows they belong to, before the missing rows are put back.
interval_expected <- function(fit, newdata, se.fit, na.action = na.pass, finish = TRUE)
{
    rows <- prediction_rows(fit, newdata, need_time = TRUE, na.action)
    pieces <- curve_pieces(fit)
    at <- function(time) {
        h <- row_hazard(pieces, rows$zc, rows$eta, rows$strata, time, FALSE)
        pos <- match(rows$strata, pieces$stratum_codes)
        below <- count_in_stratum(match(pieces$strata, pieces$stratum_codes), pieces$time,
                                  pos, time)
        idx <- ifelse(below > 0L, pieces$stratum_events[pmax(pos, 1L), 1L] + below - 1L, 0L)
        list(idx = idx, beyond = is.na(h$cumhaz))
    }
    to <- at(rows$time)
    from <- at(rows$start)
    running <- function(v, idx) {
        out <- numeric(length(idx))
        out[idx > 0L] <- v[idx[idx > 0L]]
        out
    }
    H0 <- running(pieces$cumhaz, to$idx) - running(pieces$cumhaz, from$idx)
    risk <- exp(rows$eta)
    fit_value <- if (is.null(newdata)) {
        d <- cox_design(fit, intervals = TRUE)
        d$status - cox_pieces(d, NULL, "breslow")$martingale
    } else risk * H0
    fit_value[to$beyond] <- NA
    se <- NULL
    if (se.fit) {
        v <- running(pieces$var1, to$idx) - running(pieces$var1, from$idx)
        k <- length(pieces$coef)
        if (k) {
            rows_of <- function(m, idx) {
                out <- matrix(0, length(idx), ncol(m))
                out[idx > 0L, ] <- m[idx[idx > 0L], , drop = FALSE]
                out
            }
            dv <- rows_of(pieces$dxbar_v, to$idx) - rows_of(pieces$dxbar_v, from$idx)
            dx <- rows_of(pieces$dxbar, to$idx) - rows_of(pieces$dxbar, from$idx)
            zc <- rows$zc
            zvz <- rowSums((zc %*% pieces$var) * zc)
            zva <- rowSums(dv * zc)
            v <- v + pmax(H0^2 * zvz - 2 * H0 * zva + rowSums(dv * dx), 0)
        }
        se <- risk * sqrt(v)
        se[to$beyond] <- NA
        names(se) <- rows$names
    }
    names(fit_value) <- rows$names
    if (!finish)
        return(list(fit = fit_value, se = se, rows = rows))
    finish_prediction(fit, rows, fit_value, se)
}
