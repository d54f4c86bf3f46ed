# tidy() and glance() of the Kaplan-Meier curves and the log-rank test, with
# the columns of the same methods for the curves of a Cox model.

tidy.km_fit <- function(x, ...)
{
    tab <- x$table
    data.frame(curve = tab$curve, time = tab$time, n.risk = tab$n.risk,
               n.event = tab$n.event, estimate = tab$surv, std.error = tab$std.err,
               conf.low = if (is.null(tab$lower)) NA_real_ else tab$lower,
               conf.high = if (is.null(tab$upper)) NA_real_ else tab$upper)
}

# One row per curve: a set of curves has no single summary.
glance.km_fit <- function(x, ...)
{
    info <- x$curves
    data.frame(curve = info$curve, n = info$n, nevent = info$events, median = info$median,
               conf.low = info$median.lower, conf.high = info$median.upper,
               stringsAsFactors = FALSE)
}

tidy.logrank_test <- function(x, ...)
{
    tab <- x$table
    data.frame(group = rownames(tab), n = tab$n, observed = tab$observed,
               expected = tab$expected, stringsAsFactors = FALSE)
}

glance.logrank_test <- function(x, ...)
{
    data.frame(statistic = x$chisq, df = x$df, p.value = x$p.value, rho = x$rho,
               gamma = x$gamma, nstrata = x$nstrata)
}
