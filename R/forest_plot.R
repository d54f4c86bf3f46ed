forest_plot <- function(fit, level = 0.95, robust = !is.null(fit$robust_var), labels = NULL,
                        xlab = "Hazard ratio", col = par("fg"), pch = 15,
                        xlim = NULL, main = NULL, ...)
{
    check_cox_fit(fit, "fit")
    check_level(level, "level")
    check_flag(robust, "robust")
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
    # A drifting coefficient has a ratio of about 0 or Inf and an interval
    # from 0 to Inf: nothing a log axis can show. Its row gets an arrow
    # pointing the way it drifts, and the axis is set by the other rows.
    lost <- tab$term %in% fit$infinite | !(tab$std.error > 0) |
        !(is.finite(log(tab$hr)) & is.finite(log(tab$lower)) & is.finite(log(tab$upper)))
    if (any(lost)) {
        warning(gettextf("the hazard %s of %s %s not estimable (%s); %s",
                         ngettext(sum(lost), "ratio", "ratios"),
                         paste(sQuote(tab$term[lost], FALSE), collapse = ", "),
                         ngettext(sum(lost), "is", "are"),
                         if (all(tab$term[lost] %in% fit$infinite)) "drifting to infinity"
                         else "no interval a log axis can show",
                         ngettext(sum(lost),
                                  "it is drawn as an arrow in the direction of its estimate",
                                  "they are drawn as arrows in the direction of their estimates")),
                call. = FALSE)
        text[lost] <- sprintf("not estimable (HR %s)", format(tab$hr[lost], digits = 3))
    }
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
        span <- range(c(tab$lower[!lost], tab$upper[!lost], 1))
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
    graphics::segments(tab$lower[!lost], y[!lost], tab$upper[!lost], y[!lost], col = col,
                       lwd = 1.5)
    graphics::points(tab$hr[!lost], y[!lost], pch = pch, col = col, cex = 1.2)
    if (any(lost)) {
        edge <- 10^graphics::par("usr")[1:2]
        towards <- ifelse(is.finite(tab$estimate[lost]) & tab$estimate[lost] > 0, edge[2L],
                          edge[1L])
        graphics::arrows(1, y[lost], towards, y[lost], length = 0.1, col = col, lwd = 1.5,
                         lty = 2)
    }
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

# Two decimals, except for ratios so small or large that they would read as
# 0.00 or as a row of digits.
format_ratio <- function(v)
{
    plain <- !is.finite(v) | v == 0 | (v >= 0.01 & v < 1e5)
    ifelse(plain, formatC(v, format = "f", digits = 2), formatC(v, format = "e", digits = 2))
}
