forest_plot <- function(fit, level = 0.95, robust = !is.null(fit$robust_var), labels = NULL,
                        xlab = "Hazard ratio", col = par("fg"), pch = 15,
                        xlim = NULL, main = NULL, ...)
{
    check_cox_fit(fit, "fit")
    if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
        stop(gettextf("'level' must be a single number between 0 and 1, not %s",
                      describe_value(level)), call. = FALSE)
    if (!is.logical(robust) || length(robust) != 1L || is.na(robust))
        stop(gettextf("'robust' must be TRUE or FALSE, not %s", describe_value(robust)),
             call. = FALSE)
    tab <- hazard_ratio_table(fit, level, robust)
    k <- nrow(tab)
    if (k == 0L)
        stop("'fit' has no estimated coefficients to plot", call. = FALSE)
    if (is.null(labels))
        labels <- tab$term
    if (!is.character(labels) || length(labels) != k)
        stop(gettextf("'labels' must be a character vector with one label per estimated coefficient (%d), not %s",
                      k, describe_value(labels)), call. = FALSE)
    pct <- format(100 * level, trim = TRUE)
    text <- sprintf("%s (%s to %s)", format_ratio(tab$hr), format_ratio(tab$lower),
                    format_ratio(tab$upper))
    header <- sprintf("HR (%s%% CI)", pct)

    # room for the labels on the left and the figures on the right, in lines
    old <- graphics::par(no.readonly = TRUE)["mar"]
    on.exit(graphics::par(old))
    width <- function(s) max(graphics::strwidth(s, units = "inches")) / graphics::par("csi")
    mar <- old$mar
    mar[2L] <- width(labels) + 1.5
    mar[4L] <- width(c(text, header)) + 1.5
    graphics::par(mar = mar)
    if (is.null(xlim)) {
        span <- range(c(tab$lower, tab$upper, 1), finite = TRUE)
        xlim <- span * c(0.95, 1.05)
    }
    y <- rev(seq_len(k))
    if (is.null(main))
        main <- sprintf("Hazard ratios with %s%% %sconfidence intervals", pct,
                        if (robust) "robust " else "")
    graphics::plot.default(xlim, c(0.5, k + 0.5), type = "n", log = "x", xaxt = "n",
                           yaxt = "n", xlab = xlab, ylab = "", main = main, ...)
    ticks <- ratio_ticks(xlim)
    graphics::axis(1, at = ticks, labels = format(ticks, trim = TRUE, drop0trailing = TRUE))
    graphics::abline(v = 1, col = "grey60", lty = 2)
    graphics::segments(tab$lower, y, tab$upper, y, col = col, lwd = 1.5)
    graphics::points(tab$hr, y, pch = pch, col = col, cex = 1.2)
    graphics::axis(2, at = y, labels = labels, las = 1, tick = FALSE)
    graphics::mtext(text, side = 4, line = 0.5, at = y, las = 1, adj = 0)
    graphics::mtext(header, side = 4, line = 0.5, at = k + 0.5, las = 1, adj = 0, font = 2,
                    padj = -0.5)
    invisible(tab)
}

# Hazard ratios of the estimated coefficients with Wald intervals and
# p-values from the model-based or the robust variance.
hazard_ratio_table <- function(fit, level, robust)
{
    b <- fit$coefficients
    keep <- !is.na(b)
    se <- sqrt(diag(vcov(fit, complete = TRUE, robust = robust)))[keep]
    b <- b[keep]
    z <- qnorm(1 - (1 - level) / 2)
    data.frame(term = names(b), estimate = unname(b), std.error = unname(se),
               hr = exp(unname(b)), lower = exp(unname(b - z * se)),
               upper = exp(unname(b + z * se)), p.value = unname(2 * pnorm(-abs(b / se))),
               stringsAsFactors = FALSE)
}

# Round ratios for a log axis, denser than the powers of ten and their
# halves while the range is narrow.
ratio_ticks <- function(xlim)
{
    ticks <- sort(c(outer(c(1, 1.5, 2, 3, 5, 7.5), 10^(-4:4))))
    ticks <- ticks[ticks >= min(xlim) & ticks <= max(xlim)]
    if (length(ticks) < 3L || length(ticks) > 10L)
        ticks <- grDevices::axisTicks(log10(range(xlim)), log = TRUE, nint = 6)
    ticks
}

format_ratio <- function(v) formatC(v, format = "f", digits = 2)
