plot.cox_survival <- function(x, conf.int = NULL, col = NULL, lty = 1, lwd = 1,
                              conf.lty = 2, xlab = "Time", ylab = "Survival probability",
                              xlim = NULL, ylim = c(0, 1), legend = NULL,
                              legend.pos = "bottomleft", ...)
{
    steps <- curve_steps(x)
    nc <- length(steps)
    if (is.null(xlim)) {
        xs <- unlist(lapply(steps, `[[`, "x"), use.names = FALSE)
        xlim <- if (length(xs)) range(xs) else c(0, 1)
    }
    graphics::plot.default(xlim, ylim, type = "n", xlab = xlab, ylab = ylab, xlim = xlim,
                           ylim = ylim, ...)
    styles <- lines.cox_survival(x, conf.int = conf.int, col = col, lty = lty, lwd = lwd,
                                 conf.lty = conf.lty)
    if (is.null(legend))
        legend <- nc > 1L
    if (isTRUE(legend))
        legend <- levels(x$table$curve)
    if (is.character(legend) && length(legend))
        graphics::legend(legend.pos, legend = legend, col = styles$col, lty = styles$lty,
                         lwd = styles$lwd, bty = "n")
    invisible(styles)
}

lines.cox_survival <- function(x, conf.int = FALSE, col = NULL, lty = 1, lwd = 1,
                               conf.lty = 2, ...)
{
    steps <- curve_steps(x)
    nc <- length(steps)
    if (is.null(conf.int))
        conf.int <- nc == 1L && !is.null(x$conf.int)
    if (!is.logical(conf.int) || length(conf.int) != 1L || is.na(conf.int))
        stop(gettextf("'conf.int' must be TRUE or FALSE, not %s", describe_value(conf.int)),
             call. = FALSE)
    if (conf.int && is.null(x$conf.int))
        stop("these curves were computed without confidence bands (conf.int = FALSE)",
             call. = FALSE)
    if (is.null(col))
        col <- if (nc == 1L) graphics::par("fg") else seq_len(nc)
    col <- rep_len(col, nc)
    lty <- rep_len(lty, nc)
    lwd <- rep_len(lwd, nc)
    for (j in seq_len(nc)) {
        st <- steps[[j]]
        graphics::lines(st$x, st$surv, type = "s", col = col[j], lty = lty[j], lwd = lwd[j], ...)
        if (conf.int) {
            graphics::lines(st$x, st$lower, type = "s", col = col[j], lty = conf.lty,
                            lwd = lwd[j], ...)
            graphics::lines(st$x, st$upper, type = "s", col = col[j], lty = conf.lty,
                            lwd = lwd[j], ...)
        }
    }
    invisible(list(col = col, lty = lty, lwd = lwd))
}

plot.cox_fit <- function(x, conf.int = NULL, ...)
{
    plot(cox_survival(x), conf.int = conf.int, ...)
}

# Step-function vertices of every curve: from time 0 (or the earliest time,
# when that is negative) at survival 1, through each row, level to the end of
# follow-up of the curve's stratum.
curve_steps <- function(x)
{
    tab <- x$table
    ends <- x$curves$end
    parts <- split(seq_len(nrow(tab)), tab$curve)
    lapply(seq_along(parts), function(j) {
        i <- parts[[j]]
        i <- i[!is.na(tab$surv[i])]
        t <- tab$time[i]
        start <- min(0, t)
        last <- max(c(t, ends[j]))
        grab <- function(v) { v <- tab[[v]][i]; c(1, v, v[length(v)] %||% 1) }
        out <- list(x = c(start, t, last), surv = grab("surv"))
        if (!is.null(tab$lower)) {
            out$lower <- grab("lower")
            out$upper <- grab("upper")
        }
        out
    })
}

`%||%` <- function(a, b) if (length(a)) a else b
