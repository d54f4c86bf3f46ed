# (start, stop] data: the checks of the start column, the call into the
# companion library, and the guard that stops a code path written for
# right-censored data from reading such a fit as if it were one.

# The three columns of a (start, stop] response, checked: 'labels' names
# them as the user wrote them. Catches a response whose columns are in
# another order before the checks of the single columns would report a
# puzzling value.
split_interval_response <- function(response, labels)
{
    is_status <- function(v) (is.logical(v) || is.numeric(v)) && all(v %in% c(0, 1, NA))
    cols <- lapply(1:3, function(j) response[, j])
    if (!is_status(cols[[3L]]) && (is_status(cols[[1L]]) || is_status(cols[[2L]])))
        stop(gettextf("the columns of a three-column response are start, stop and status, in that order, such as cbind(start, stop, status); here the third column ('%s') is not 0/1 but the %s ('%s') is",
                      labels[3L], if (is_status(cols[[1L]])) "first" else "second",
                      labels[if (is_status(cols[[1L]])) 1L else 2L]),
             call. = FALSE)
    list(start = cols[[1L]], stop = cols[[2L]], status = cols[[3L]])
}

# Checks the start times against the checked stop times; returns them as
# a plain double vector.
check_interval_start <- function(start, stop, label = "start", stop_label = "stop")
{
    n <- length(stop)
    start <- as.double(check_data_vector(start, label, n))
    check_finite_values(start, label)
    # which() alone would hold an index vector of every row while it looks
    if (!any(start >= stop))
        return(start)
    bad <- which(start >= stop)
    if (length(bad)) {
        i <- bad[1L]
        hint <- if (length(bad) == n)
            sprintf("; every row has '%s' at or after '%s': are the two columns swapped? The response is cbind(start, stop, status)",
                    label, stop_label)
        else ""
        stop(gettextf("'%s' must be less than '%s' on every row, but observation %d is (%s, %s]%s",
                      label, stop_label, i, format(start[i]), format(stop[i]), hint),
             call. = FALSE)
    }
    start
}

# Rows in the order of the fit ('ord', NULL for the order given) and the
# same rows by start time within each stratum, 0-based, as the native walk
# takes them.
interval_layout <- function(start, ord, codes)
{
    n <- length(start)
    sorted_start <- if (is.null(ord)) start else start[ord]
    # the stable order that order(codes, start, method = "radix") gives,
    # from the companion's radix sort; subtracted from the unbound result,
    # which R then reuses rather than copies
    by_start <- row_helper(C_row_order, sorted_start,
                           if (!is.null(codes)) codes[if (is.null(ord)) seq_len(n) else ord]) - 1L
    list(start = sorted_start, by_start = by_start,
         order = if (is.null(ord)) seq_len(n) else as.integer(ord))
}

interval_run <- function(layout, x, cols, stop, status, offset, weights, marks, method,
                         control, init, scaleflag, maxiter = control$maxiter, div = NULL)
{
    fit_routine <- C_interval_fit
    covar <- if (length(cols) == ncol(x)) x else x[, cols, drop = FALSE]
    if (!is.null(div))
        covar <- covar / rep(div, each = nrow(covar))
    if (!is.double(covar))
        storage.mode(covar) <- "double"
    .Call(fit_routine, as.integer(maxiter), layout$start, stop, status, covar, layout$order,
          offset, weights, marks, layout$by_start, method, control$eps, control$toler,
          as.double(init), scaleflag)
}

# Methods that do not yet know (start, stop] risk sets stop here rather
# than treat the stop times as right-censored times.
refuse_intervals <- function(fit)
{
    if (!is_interval_fit(fit))
        return(invisible(fit))
    public <- c("residuals", "cox_baseline", "cox_survival", "concordance", "ph_test",
                "predict", "plot", "cox_fit", "anova")
    calls <- vapply(sys.calls(), function(cl) {
        f <- cl[[1L]]
        if (is.name(f)) as.character(f) else ""
    }, "")
    what <- sub("\\..*$", "", calls)
    what <- what[what %in% public]
    what <- if (length(what)) paste0(what[1L], "()") else "this method"
    stop(gettextf("%s is not yet available for (start, stop] data (a fit with a three-column response)",
                  what), call. = FALSE)
}

is_interval_fit <- function(fit)
{
    y <- fit[["y"]]
    isTRUE(fit[["intervals"]]) || (!is.null(y) && ncol(y) == 3L)
}

interval_labels <- function(formula, response)
{
    cn <- colnames(response)
    if (!is.null(cn) && length(cn) == 3L && all(nzchar(cn)))
        return(cn)
    lhs <- formula[[2L]]
    if (is.call(lhs) && identical(lhs[[1L]], as.name("cbind")) && length(lhs) == 4L)
        return(vapply(as.list(lhs)[-1L], deparse1, ""))
    c("start", "stop", "status")
}

# Harrell's concordance and its standard error from the companion, for
# rows given as vectors; 'start' NULL for right-censored rows.
native_concordance <- function(time, status, strata, weights, lp, start = NULL)
{
    response <- if (is.null(start)) cbind(as.double(time), as.double(status))
                else cbind(as.double(start), as.double(time), as.double(status))
    # one stratum, the usual case, needs no strata codes
    if (length(strata) == 0L || isTRUE(all(strata == strata[1L])))
        strata <- NULL
    response_concordance(response, if (!is.null(weights)) as.double(weights), as.double(lp),
                         if (!is.null(strata)) as.integer(strata), NULL)
}

# The same from a response matrix, (time, status) or (start, stop, status),
# in any row order: the routine orders the rows by time and ranks the
# predictor itself. NULL weights are all 1, NULL strata one stratum; 'order'
# may give the rows by time as a fit of one stratum keeps them, which the
# routine uses, if it is the order it would find, instead of sorting; with
# it, 'start_order' may give the positions in 'order' by start time, as a
# (start, stop] fit keeps them, on the same terms.
response_concordance <- function(response, weights, lp, strata, order, start_order = NULL)
{
    routine <- C_interval_concordance
    v <- .Call(routine, response, weights, lp, strata, order, start_order)
    # the routine divided the weights by the largest, 'top', so that the
    # products of pairs stay in range: the counts are mapped back by top^2
    unit <- v[6L]^2
    if (v[5L] > 0 && !(is.finite(v[5L] * unit) && v[5L] * unit > 0))
        warning("the weighted counts of pairs are beyond the range of double precision (the weights are too large or too small); the concordance and its standard error are not affected",
                call. = FALSE)
    comparable <- v[5L] * unit
    list(concordance = v[1L], std.err = v[2L],
         counts = c(concordant = v[3L] * unit, discordant = comparable - v[3L] * unit - v[4L] * unit,
                    tied = v[4L] * unit, comparable = comparable),
         n = nrow(response), pairs = v[5L] > 0)
}
