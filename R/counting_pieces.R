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

# The risk-set table of (start, stop] rows (see risk_set_table()) at
# coefficients b, from the companion's walk.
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
    first <- which(c(TRUE, sc[-1L] != sc[-n]))
    list(time = d$time[ord][pos], stratum = sc[pos], count = as.integer(rec[2L, ]),
         evw = rec[3L, ], E0 = rec[4L, ], N0 = rec[5L, ], n_risk = as.integer(rec[6L, ]),
         A = t(rec[6L + seq_len(k), , drop = FALSE]),
         B = t(rec[6L + k + seq_len(k), , drop = FALSE]),
         N2 = if (squares) t(rec[6L + 2L * k + seq_len(np), , drop = FALSE]),
         E2 = if (squares) t(rec[6L + 2L * k + np + seq_len(np), , drop = FALSE]),
         sorted_time = d$time[ord],
         stratum_rows = cbind(first = first, last = c(first[-1L] - 1L, n)),
         stratum_codes = sc[first])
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
