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

as.data.frame.summary.km_fit <- function(x, row.names = NULL, optional = FALSE, ...)
{
    with_row_names(x$table, row.names)
}

# One column per part of the response, the times in their own class again.
as.data.frame.follow_up <- function(x, row.names = NULL, optional = FALSE, ...)
{
    v <- unclass(x)
    scale <- attr(x, "time_scale")
    restore <- function(t) {
        if (identical(scale$class, "Date"))
            return(structure(t, class = "Date"))
        if (identical(scale$class, "difftime"))
            return(as.difftime(t, units = scale$units))
        t
    }
    k <- ncol(v)
    out <- lapply(seq_len(k), function(j) {
        col <- as.vector(v[, j])
        if (j < k) restore(col) else col
    })
    names(out) <- colnames(v)
    with_row_names(as.data.frame(out, stringsAsFactors = FALSE), row.names)
}
