km_fit <- function(formula, data, weights, subset, na.action, conf.int = 0.95,
                   conf.type = c("log", "log-log", "plain"))
{
    call <- match.call()
    conf.type <- match.arg(conf.type)
    level <- check_conf_level(conf.int)
    g <- group_frame(match.call(expand.dots = FALSE), formula, parent.frame(),
                     c("subset", "weights", "na.action"))
    ends <- NULL
    if (is.null(g$start)) {
        pieces <- curve_sums(risk_set_design(g$time, g$status, g$group, g$weights), NULL)
    } else {
        cut <- km_interval_pieces(g)
        pieces <- cut$pieces
        ends <- cut$ends
    }
    out <- km_table(pieces, g, level, conf.type, ends)
    if (!is.null(g$start))
        out$curves$gap <- cut$gaps
    out[c("call", "variables", "na.action", "weighted", "intervals")] <-
        list(call, g$variables, g$na.action, !is.null(g$weights), !is.null(g$start))
    out
}

# The product-limit estimate of every group from its weighted numbers at
# risk and of events at each event time, with Greenwood's variance of the
# log survival, sum d / (n (n - d)). The bands are those of the model-based
# curves, with that variance for the cumulative hazard -log S. 'ends' are
# the ends of the curves when they are not the last times of their rows.
km_table <- function(pieces, g, level, conf.type, ends = NULL)
{
    labels <- levels(g$group)
    nc <- length(labels)
    z <- if (is.null(level)) NA_real_ else qnorm(1 - (1 - level) / 2)
    w <- if (is.null(g$weights)) rep.int(1, length(g$time)) else g$weights
    code <- as.integer(g$group)
    columns <- vector("list", nc)
    info <- data.frame(curve = labels, n = tabulate(code, nc),
                       events = as.vector(rowsum(w * g$status, factor(code, seq_len(nc)),
                                                 reorder = TRUE)),
                       median = NA_real_, median.lower = NA_real_, median.upper = NA_real_,
                       end = as.vector(tapply(g$time, factor(code, seq_len(nc)), max)),
                       stringsAsFactors = FALSE)
    if (!is.null(ends))
        info$end <- ends
    for (j in seq_len(nc)) {
        rows <- stratum_groups(pieces, j)
        n <- pieces$wt.risk[rows]
        d <- pieces$wt.event[rows]
        columns[[j]] <- c(list(time = pieces$time[rows], n.risk = n, n.event = d),
                          km_values(n, d, z, conf.type, pieces$weight_scale))
        et <- columns[[j]]$time
        info$median[j] <- first_below(et, columns[[j]]$surv)
        if (!is.null(level)) {
            info$median.lower[j] <- first_below(et, columns[[j]]$lower)
            info$median.upper[j] <- first_below(et, columns[[j]]$upper)
        }
    }
    rows <- vapply(columns, function(cl) length(cl$time), 1L)
    table <- data.frame(curve = code_factor(rep.int(seq_len(nc), rows), labels))
    for (name in names(columns[[1L]]))
        table[[name]] <- unlist(lapply(columns, `[[`, name), use.names = FALSE)
    ord <- order(code, g$time, method = "radix")
    follow <- data.frame(curve = code_factor(code[ord], labels), time = g$time[ord],
                         status = g$status[ord], weight = w[ord])
    if (!is.null(g$start))
        follow$start <- g$start[ord]
    structure(list(table = table, curves = info, follow = follow, conf.int = level,
                   conf.type = conf.type),
              class = "km_fit")
}

# Greenwood's sum runs on the weights divided by the power of two 'by' that
# the curve pieces used, so that very small or large case weights neither
# underflow nor overflow n (n - d); the sum scales as 1 / by.
km_values <- function(n, d, z, conf.type, by = 1)
{
    if (by != 1) {
        n <- n / by
        d <- d / by
    }
    # a group whose last risk set all fails ends at zero, with no spread
    # worth reporting there
    all_fail <- d >= n
    step <- ifelse(all_fail, 0, 1 - d / n)
    surv <- cumprod(step)
    gw <- cumsum(ifelse(all_fail, 0, d / (n * (n - d))))
    gw[cumsum(all_fail) > 0] <- NA
    if (by != 1)
        gw <- gw / by
    values <- list(surv = surv, std.err = surv * sqrt(gw), cumhaz = -log(surv),
                   se.cumhaz = sqrt(gw))
    out <- add_band(values, z, conf.type)
    out$cumhaz <- NULL
    out$se.cumhaz <- NULL
    out
}

# Weighted numbers at risk (time >= t, or start < t <= stop) of every curve
# at the times t.
km_at_risk <- function(follow, curve, times)
{
    rows <- which(as.integer(follow$curve) == curve)
    if (!is.null(follow$start))
        return(interval_at_risk(follow$start[rows], follow$time[rows], follow$weight[rows],
                                times))
    t <- follow$time[rows]
    tail <- rev(cumsum(rev(follow$weight[rows])))
    first <- findInterval(times, t, left.open = TRUE) + 1L
    c(tail, 0)[first]
}

# The estimate of every curve at chosen times: the value of the last event
# time not after each time (1 before the first), NA past the end of the
# curve's follow-up; n.event counts the events since the previous time.
km_at <- function(object, times)
{
    tab <- object$table
    parts <- lapply(seq_len(nrow(object$curves)), function(j) {
        i <- which(as.integer(tab$curve) == j)
        at <- findInterval(times, tab$time[i])
        pick <- function(v, start) {
            out <- c(start, v)[at + 1L]
            out[times > object$curves$end[j]] <- NA
            out
        }
        ev <- c(0, cumsum(tab$n.event[i]))[at + 1L]
        n_event <- diff(c(0, ev))
        # the events after a gap in the risk set are not in the curve
        gap <- object$curves$gap[j]
        if (!is.null(gap) && !is.na(gap))
            n_event[times > gap] <- NA
        out <- data.frame(curve = rep.int(j, length(times)), time = times,
                          n.risk = km_at_risk(object$follow, j, times),
                          n.event = n_event, surv = pick(tab$surv[i], 1),
                          std.err = pick(tab$std.err[i], 0))
        if (!is.null(tab$lower)) {
            out$lower <- pick(tab$lower[i], 1)
            out$upper <- pick(tab$upper[i], 1)
        }
        out
    })
    out <- do.call(rbind, parts)
    out$curve <- code_factor(out$curve, object$curves$curve)
    out
}

print.km_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    if (!is.null(x$call)) {
        cat("Call:\n")
        print(x$call)
        cat("\n")
    }
    nc <- nrow(x$curves)
    cat(sprintf("Kaplan-Meier estimate%s%s, %d %s", if (isTRUE(x$weighted)) " (weighted)" else "",
                if (isTRUE(x$intervals)) " over (start, stop] rows" else "",
                nc, if (nc == 1L) "curve" else "curves"))
    if (!is.null(x$conf.int))
        cat(sprintf(", %g%% pointwise bands on the %s scale", 100 * x$conf.int, x$conf.type))
    cat("\n")
    if (!is.null(x$na.action))
        cat(naprint(x$na.action), "\n")
    cat("\n")
    print_medians(x$curves, x$conf.int, digits)
    invisible(x)
}

summary.km_fit <- function(object, times, ...)
{
    if (missing(times)) {
        times <- sort(unique(object$table$time))
    } else {
        times <- check_times(times)
    }
    structure(list(table = km_at(object, times), conf.int = object$conf.int,
                   conf.type = object$conf.type, times = times, call = object$call),
              class = "summary.km_fit")
}

print.summary.km_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    print_by_curve(x$table, setdiff(names(x$table), "curve"), digits)
    invisible(x)
}

quantile.km_fit <- function(x, probs = c(0.25, 0.5, 0.75), conf.int = TRUE, ...)
{
    if (!is.numeric(probs) || length(probs) == 0L || anyNA(probs) || any(probs <= 0 | probs >= 1))
        stop(gettextf("'probs' must be numbers strictly between 0 and 1, not %s",
                      describe_value(probs)), call. = FALSE)
    check_flag(conf.int, "conf.int")
    band <- conf.int && !is.null(x$table$lower)
    tab <- x$table
    parts <- lapply(seq_len(nrow(x$curves)), function(j) {
        i <- which(as.integer(tab$curve) == j)
        et <- tab$time[i]
        # the quantile p is the first time the curve is at or below 1 - p
        first <- function(curve) vapply(1 - probs, function(q) {
            hit <- which(curve <= q)
            if (length(hit)) et[hit[1L]] else NA_real_
        }, 0)
        out <- data.frame(curve = rep.int(j, length(probs)), prob = probs,
                          quantile = first(tab$surv[i]))
        if (band) {
            out$lower <- first(tab$lower[i])
            out$upper <- first(tab$upper[i])
        }
        out
    })
    out <- do.call(rbind, parts)
    out$curve <- code_factor(out$curve, x$curves$curve)
    out
}

as.data.frame.km_fit <- function(x, row.names = NULL, optional = FALSE, ...)
{
    out <- x$table
    if (!is.null(row.names))
        rownames(out) <- row.names
    out
}

# The first time a curve is at or below one half: the median of the curve,
# or of its band.
first_below <- function(time, curve)
{
    hit <- which(curve <= 0.5)
    if (length(hit)) time[hit[1L]] else NA_real_
}
