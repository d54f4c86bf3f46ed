plot.cox_survival <- function(x, conf.int = NULL, col = NULL, lty = NULL, lwd = 1,
                              conf.lty = 2, xlab = "Time", ylab = NULL, xlim = NULL,
                              ylim = NULL, legend = NULL, legend.pos = "auto",
                              fun = c("surv", "event", "cumhaz", "cloglog"),
                              risk.table = FALSE, risk.times = NULL, ...)
{
    fun <- match.arg(fun)
    counts <- function(times) {
        tab <- summary(x, times = times)$table
        matrix(tab$n.risk, ncol = length(times), byrow = TRUE)
    }
    draw_curves(curve_steps(x), levels(x$table$curve), has_band = !is.null(x$conf.int),
                counts = counts, fun = fun, conf.int = conf.int, col = col, lty = lty,
                lwd = lwd, conf.lty = conf.lty, xlab = xlab, ylab = ylab, xlim = xlim,
                ylim = ylim, legend = legend, legend.pos = legend.pos,
                risk.table = risk.table, risk.times = risk.times, ...)
}

lines.cox_survival <- function(x, conf.int = FALSE, col = NULL, lty = NULL, lwd = 1,
                               conf.lty = 2, fun = c("surv", "event", "cumhaz", "cloglog"),
                               ...)
{
    fun <- match.arg(fun)
    steps <- curve_steps(x)
    conf.int <- check_band_choice(conf.int, length(steps), !is.null(x$conf.int))
    styles <- curve_styles(length(steps), col, lty, lwd)
    add_curves(steps, styles, fun, conf.int, conf.lty, ...)
    invisible(styles)
}

plot.km_fit <- function(x, conf.int = NULL, col = NULL, lty = NULL, lwd = 1, conf.lty = 2,
                        mark.time = TRUE, xlab = "Time", ylab = NULL, xlim = NULL,
                        ylim = NULL, legend = NULL, legend.pos = "auto",
                        fun = c("surv", "event", "cumhaz", "cloglog"), risk.table = FALSE,
                        risk.times = NULL, ...)
{
    fun <- match.arg(fun)
    counts <- function(times)
        t(vapply(seq_len(nrow(x$curves)), function(j) km_at_risk(x$follow, j, times),
                 numeric(length(times))))
    steps <- km_steps(x, mark.time)
    draw_curves(steps, x$curves$curve, has_band = !is.null(x$conf.int), counts = counts,
                fun = fun, conf.int = conf.int, col = col, lty = lty, lwd = lwd,
                conf.lty = conf.lty, xlab = xlab, ylab = ylab, xlim = xlim, ylim = ylim,
                legend = legend, legend.pos = legend.pos, risk.table = risk.table,
                risk.times = risk.times, ...)
}

lines.km_fit <- function(x, conf.int = FALSE, col = NULL, lty = NULL, lwd = 1, conf.lty = 2,
                         mark.time = TRUE, fun = c("surv", "event", "cumhaz", "cloglog"), ...)
{
    fun <- match.arg(fun)
    steps <- km_steps(x, mark.time)
    conf.int <- check_band_choice(conf.int, length(steps), !is.null(x$conf.int))
    styles <- curve_styles(length(steps), col, lty, lwd)
    add_curves(steps, styles, fun, conf.int, conf.lty, ...)
    invisible(styles)
}

plot.cox_fit <- function(x, conf.int = NULL, ...)
{
    plot(cox_survival(x), conf.int = conf.int, ...)
}

# One plot of step curves on the scale 'fun', with the legend in the corner
# the curves cross least and an optional table of the numbers at risk under
# the time axis. counts(times) gives those numbers, one row per curve.
draw_curves <- function(steps, labels, has_band, counts, fun, conf.int, col, lty, lwd,
                        conf.lty, xlab, ylab, xlim, ylim, legend, legend.pos, risk.table,
                        risk.times, ...)
{
    nc <- length(steps)
    conf.int <- check_band_choice(conf.int, nc, has_band)
    check_flag(risk.table, "risk.table")
    styles <- curve_styles(nc, col, lty, lwd)
    shown <- lapply(steps, on_scale, fun = fun)
    if (is.null(xlim)) {
        xs <- unlist(lapply(shown, `[[`, "x"), use.names = FALSE)
        xlim <- if (length(xs)) range(xs) else c(0, 1)
    }
    if (is.null(ylim)) {
        ylim <- if (fun %in% c("surv", "event")) c(0, 1)
                else {
                    keep <- if (conf.int) c("y", "lower", "upper") else "y"
                    ys <- unlist(lapply(shown, `[`, keep), use.names = FALSE)
                    ys <- ys[is.finite(ys)]
                    if (length(ys)) range(ys) else c(0, 1)
                }
    }
    if (is.null(ylab))
        ylab <- switch(fun, surv = "Survival probability", event = "Probability of the event",
                       cumhaz = "Cumulative hazard", cloglog = "log(cumulative hazard)")
    if (is.null(legend))
        legend <- nc > 1L
    if (isTRUE(legend))
        legend <- labels
    label_times <- FALSE
    if (risk.table) {
        label_times <- !is.null(risk.times) &&
            !on_ticks(check_times(risk.times, "risk.times"), xlim, fun == "cloglog")
        old <- graphics::par(no.readonly = TRUE)[c("mar", "mgp")]
        on.exit(graphics::par(old))
        mar <- old$mar
        label_lines <- max(graphics::strwidth(labels, units = "inches")) /
            graphics::par("csi")
        mar[1L] <- mar[1L] + 1.5 + nc + label_times
        mar[2L] <- max(mar[2L], label_lines + 1)
        graphics::par(mar = mar)
    }
    graphics::plot.default(xlim, ylim, type = "n", xlab = xlab, ylab = ylab, xlim = xlim,
                           ylim = ylim, log = if (fun == "cloglog") "x" else "", ...)
    add_curves(steps, styles, fun, conf.int, conf.lty)
    if (is.character(legend) && length(legend))
        place_legend(legend.pos, legend, styles, shown, conf.int)
    if (risk.table)
        risk_table(counts, labels, styles, risk.times, xlim, label_times)
    invisible(styles)
}

check_band_choice <- function(conf.int, nc, has_band)
{
    if (is.null(conf.int))
        conf.int <- nc == 1L && has_band
    check_flag(conf.int, "conf.int")
    if (conf.int && !has_band)
        stop("these curves were computed without confidence bands (conf.int = FALSE)",
             call. = FALSE)
    conf.int
}

# Colours and line types that stay apart for any number of curves: eight
# colours that differ in hue and lightness, and from the ninth curve on the
# next line type with the same eight colours.
curve_styles <- function(nc, col, lty, lwd)
{
    palette <- c("#000000", "#E69F00", "#56B4E9", "#009E73", "#0072B2", "#D55E00",
                 "#CC79A7", "#999999")
    if (is.null(col))
        col <- if (nc == 1L) graphics::par("fg") else rep_len(palette, nc)
    if (is.null(lty))
        lty <- (seq_len(nc) - 1L) %/% length(palette) %% 6L + 1L
    list(col = rep_len(col, nc), lty = rep_len(lty, nc), lwd = rep_len(lwd, nc))
}

add_curves <- function(steps, styles, fun, conf.int, conf.lty, ...)
{
    for (j in seq_along(steps)) {
        st <- on_scale(steps[[j]], fun)
        graphics::lines(st$x, st$y, type = "s", col = styles$col[j], lty = styles$lty[j],
                        lwd = styles$lwd[j], ...)
        if (conf.int) {
            graphics::lines(st$x, st$lower, type = "s", col = styles$col[j], lty = conf.lty,
                            lwd = styles$lwd[j], ...)
            graphics::lines(st$x, st$upper, type = "s", col = styles$col[j], lty = conf.lty,
                            lwd = styles$lwd[j], ...)
        }
        if (length(st$mark.x))
            graphics::points(st$mark.x, st$mark.y, pch = 3, cex = 0.6, col = styles$col[j])
    }
}

# A curve's vertices on the scale of 'fun'; the bands swap where the scale
# turns the order round. On the log-log scale the points of survival 1 and
# of time 0 or earlier have no place and are left out.
on_scale <- function(st, fun)
{
    f <- switch(fun, surv = identity, event = function(s) 1 - s,
                cumhaz = function(s) -log(s), cloglog = function(s) log(-log(s)))
    out <- list(x = st$x, y = f(st$surv))
    if (!is.null(st$lower)) {
        flip <- fun != "surv"
        out$lower <- f(if (flip) st$upper else st$lower)
        out$upper <- f(if (flip) st$lower else st$upper)
    }
    if (length(st$mark.x)) {
        out$mark.x <- st$mark.x
        out$mark.y <- f(st$mark.surv)
    }
    if (fun == "cloglog") {
        keep <- st$x > 0 & st$surv < 1
        out[c("x", "y", "lower", "upper")] <- lapply(out[c("x", "y", "lower", "upper")],
                                                     function(v) v[keep])
        if (length(st$mark.x)) {
            mk <- st$mark.x > 0 & st$mark.surv < 1
            out$mark.x <- out$mark.x[mk]
            out$mark.y <- out$mark.y[mk]
        }
    }
    out
}

# The legend where it covers the fewest points of the curves, sampled finely
# along the time axis; a named position is used as it stands.
place_legend <- function(pos, labels, styles, shown, conf.int)
{
    args <- list(legend = labels, col = styles$col, lty = styles$lty, lwd = styles$lwd,
                 bty = "n", inset = 0.01)
    if (identical(pos, "auto")) {
        usr <- graphics::par("usr")
        xlog <- graphics::par("xlog")
        # the legend's box is in user coordinates, log10 units on a log axis
        ux <- seq(usr[1L], usr[2L], length.out = 400L)
        grid <- if (xlog) 10^ux else ux
        ys <- unlist(lapply(shown, function(st) {
            keep <- if (conf.int) c("y", "lower", "upper") else "y"
            unlist(lapply(st[keep], function(v) {
                out <- rep(NA_real_, length(grid))
                if (length(st$x)) {
                    i <- findInterval(grid, st$x)
                    inside <- i > 0L & grid <= max(st$x)
                    out[inside] <- v[i[inside]]
                }
                out
            }), use.names = FALSE)
        }), use.names = FALSE)
        xs <- rep_len(ux, length(ys))
        candidates <- c("topright", "bottomleft", "topleft", "bottomright", "right", "top",
                        "bottom", "left")
        covered <- vapply(candidates, function(where) {
            r <- do.call(graphics::legend, c(list(where, plot = FALSE), args))$rect
            sum(xs >= r$left & xs <= r$left + r$w & ys <= r$top & ys >= r$top - r$h,
                na.rm = TRUE)
        }, 0)
        pos <- candidates[which.min(covered)]
    }
    do.call(graphics::legend, c(list(pos), args))
}

# Whether the times within xlim all fall on the ticks the time axis will
# get; the margins are set before the plot, so the ticks are worked out as
# the axis will work them out. A log axis is never taken as matching.
on_ticks <- function(times, xlim, log)
{
    if (log)
        return(FALSE)
    times <- times[times >= min(xlim) & times <= max(xlim)]
    usr <- range(xlim) + c(-1, 1) * 0.04 * diff(range(xlim))
    ticks <- grDevices::axisTicks(usr, log = FALSE)
    close <- 1e-8 * max(abs(usr), 1)
    all(vapply(times, function(t) any(abs(ticks - t) <= close), TRUE))
}

# The numbers at risk of every curve at the times of the axis ticks (or
# risk.times), one line per curve in its colour under the axis title; with
# 'label_times' (risk.times off the ticks) a line of the times comes first,
# so that each column says which time it counts at.
risk_table <- function(counts, labels, styles, risk.times, xlim, label_times = FALSE)
{
    times <- if (is.null(risk.times)) graphics::axTicks(1L) else check_times(risk.times, "risk.times")
    times <- times[times >= min(xlim) & times <= max(xlim)]
    if (!length(times))
        return(invisible(NULL))
    n <- counts(times)
    text <- if (all(n == round(n))) format(n, trim = TRUE) else formatC(n, format = "f", digits = 1)
    dim(text) <- dim(n)
    top <- graphics::par("mgp")[1L] + 1.5
    # mtext() places 'at' in data units, which on a log axis are not those
    # of par("usr")
    left <- graphics::par("usr")[1L]
    if (graphics::par("xlog"))
        left <- 10^left
    graphics::mtext("Number at risk", side = 1, line = top, at = left, adj = 0, cex = 0.8,
                    font = 2)
    if (label_times) {
        graphics::mtext(format(times, trim = TRUE), side = 1, line = top + 1, at = times,
                        cex = 0.8, font = 3)
        graphics::mtext("time", side = 1, line = top + 1, at = left, adj = 1, cex = 0.8,
                        font = 3)
    }
    for (j in seq_len(nrow(n))) {
        line <- top + j + label_times
        graphics::mtext(text[j, ], side = 1, line = line, at = times, cex = 0.8,
                        col = styles$col[j])
        graphics::mtext(labels[j], side = 1, line = line, at = left, adj = 1, cex = 0.8,
                        col = styles$col[j])
    }
}

# Step-function vertices of every curve: from time 0 (or the earliest time,
# when that is negative) at survival 1, through each row, level to the end of
# follow-up of the curve's stratum. Curves evaluated at chosen times start at
# the first of them: what they were before it was not asked for.
curve_steps <- function(x)
{
    tab <- x$table
    ends <- x$curves$end
    chosen <- !is.null(x$times)
    parts <- split(seq_len(nrow(tab)), tab$curve)
    lapply(seq_along(parts), function(j) {
        i <- parts[[j]]
        i <- i[!is.na(tab$surv[i])]
        t <- tab$time[i]
        last <- max(c(t, ends[j]))
        if (chosen && length(i)) {
            grab <- function(v) { v <- tab[[v]][i]; c(v, v[length(v)]) }
            out <- list(x = c(t, last), surv = grab("surv"))
        } else {
            grab <- function(v) { v <- tab[[v]][i]; c(1, v, v[length(v)] %||% 1) }
            out <- list(x = c(min(0, t), t, last), surv = grab("surv"))
        }
        if (!is.null(tab$lower)) {
            out$lower <- grab("lower")
            out$upper <- grab("upper")
        }
        out
    })
}

# The same vertices for the Kaplan-Meier curves, with the censored times and
# the estimate there for the marks.
km_steps <- function(x, mark.time)
{
    if (!(is.logical(mark.time) && length(mark.time) == 1L && !is.na(mark.time)) &&
        !(is.numeric(mark.time) && length(mark.time) && all(is.finite(mark.time))))
        stop(gettextf("'mark.time' must be TRUE, FALSE or a vector of finite times, not %s",
                      describe_value(mark.time)), call. = FALSE)
    tab <- x$table
    f <- x$follow
    lapply(seq_len(nrow(x$curves)), function(j) {
        i <- which(as.integer(tab$curve) == j)
        t <- tab$time[i]
        grab <- function(v) { v <- tab[[v]][i]; c(1, v, v[length(v)] %||% 1) }
        # curves of (start, stop] rows begin at their earliest entry, the
        # time they are conditional on
        first <- if (is.null(f$start)) min(0, t, x$curves$end[j])
                 else min(f$start[as.integer(f$curve) == j])
        out <- list(x = c(first, t, x$curves$end[j]), surv = grab("surv"))
        if (!is.null(tab$lower)) {
            out$lower <- grab("lower")
            out$upper <- grab("upper")
        }
        if (isTRUE(mark.time)) {
            mine <- as.integer(f$curve) == j
            out$mark.x <- unique(f$time[mine & f$status == 0L])
            # a (start, stop] row that ends where another of the curve begins
            # is most often a subject's follow-up split there, not a
            # censoring: a time is marked when more rows are censored there
            # than begin there
            if (!is.null(f$start)) {
                u <- out$mark.x
                censored <- tabulate(match(f$time[mine & f$status == 0L], u), length(u))
                begun <- tabulate(match(f$start[mine], u), length(u))
                out$mark.x <- u[censored > begun]
            }
        } else if (is.numeric(mark.time)) {
            out$mark.x <- mark.time[mark.time <= x$curves$end[j]]
        }
        if (length(out$mark.x))
            out$mark.surv <- c(1, tab$surv[i])[findInterval(out$mark.x, t) + 1L]
        out
    })
}

`%||%` <- function(a, b) if (length(a)) a else b
