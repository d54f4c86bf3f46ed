# Every result object as a data frame, with the columns that its print
# shows; as.data.frame.cox_survival sits with the curves.

as.data.frame.cox_fit <- function(x, row.names = NULL, optional = FALSE, conf.level = 0.95,
                                  ...)
{
    as.data.frame(summary(x, conf.level = conf.level), row.names = row.names)
}

as.data.frame.summary.cox_fit <- function(x, row.names = NULL, optional = FALSE, ...)
{
    ci <- x$conf.int[, 3:4, drop = FALSE]
    out <- data.frame(x$coefficients, ci, check.names = FALSE)
    with_row_names(out, row.names)
}

as.data.frame.summary.cox_survival <- function(x, row.names = NULL, optional = FALSE, ...)
{
    with_row_names(x$table, row.names)
}

as.data.frame.cox_ph_test <- function(x, row.names = NULL, optional = FALSE, ...)
{
    with_row_names(as.data.frame(x$table), row.names)
}

as.data.frame.cox_concordance <- function(x, row.names = NULL, optional = FALSE, ...)
{
    with_row_names(data.frame(concordance = x$concordance, std.err = x$std.err,
                              as.list(x$counts), n = x$n), row.names)
}

with_row_names <- function(out, row.names)
{
    if (!is.null(row.names))
        rownames(out) <- row.names
    out
}
