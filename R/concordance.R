concordance <- function(fit, newdata)
{
    if (!inherits(fit, "cox_fit"))
        stop(gettextf("'fit' must be a model made by cox_fit() or cox_fit_matrix(), not %s",
                      describe_value(fit)), call. = FALSE)
    by <- 1
    if (missing(newdata) || is.null(newdata)) {
        check_fit_object(fit, "fit")
        by <- fit_weight_scale(fit)
        out <- fit_concordance(fit, by)
    } else {
        nd <- concordance_data(fit, newdata)
        out <- native_concordance(nd$time, nd$status, nd$strata, NULL,
                                  nd$lp, nd$start)
        out$dropped <- nd$dropped
    }
    if (!isTRUE(out$pairs) && !(out$counts[["comparable"]] > 0))
        stop("no pair of observations is comparable (a pair needs an event and, in the same stratum, an observation that outlives it), so the concordance is not defined",
             call. = FALSE)
    out$pairs <- NULL
    out$counts <- unscale_pair_counts(out$counts, by)
    out$call <- match.call()
    class(out) <- "cox_concordance"
    out
}

# The fit's own rows as it keeps them, handed over without copies: the
# response matrix, its weights divided by 'by' as every diagnostic takes
# them, its strata codes and linear predictors.
fit_concordance <- function(fit, by)
{
    y <- fit[["y"]]
    if (is.null(y))
        y <- cox_response(fit)
    if (!is.double(y))
        storage.mode(y) <- "double"
    weights <- fit[["weights"]]
    if (!is.null(weights) && by != 1)
        weights <- weights / by
    strata <- fit[["strata"]]
    if (!is.null(strata) && !is.integer(strata))
        strata <- as.integer(strata)
    lp <- fit$linear.predictors
    if (!is.double(lp))
        lp <- as.double(lp)
    order <- if (is.null(strata)) fit[["sort_order"]]
    if (!is.null(order) && !is.integer(order))
        order <- NULL
    start_rows <- if (!is.null(order) && ncol(y) == 3L) fit[["start_rows"]]
    start_order <- if (is.integer(start_rows)) start_rows + 1L
    response_concordance(y, weights, lp, strata, order, start_order)
}

# The index and its standard error do not change when all weights are
# multiplied by one number, but the pair counts, sums of products of two
# weights, grow with its square: counted on the weights the fit divided by
# 'by', they are multiplied by by^2 and, where that leaves the range of
# double precision, reported as they come out with a warning.
unscale_pair_counts <- function(counts, by)
{
    if (by == 1)
        return(counts)
    mapped <- counts * by * by
    lost <- counts > 0 & !(is.finite(mapped) & mapped >= .Machine$double.xmin)
    if (any(lost))
        warning(gettextf("the weighted pair counts of the concordance are beyond the range of double precision on 'weights' of about %s (reported as %s); the concordance and its standard error are not affected",
                         format(signif(by, 2)),
                         if (all(is.finite(mapped))) "0" else "Inf"),
                call. = FALSE)
    mapped
}

print.cox_concordance <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    check_dots(..., .method_name = "print")
    cat(sprintf("Concordance = %s (se = %s)\n", format(x$concordance, digits = digits),
                format(x$std.err, digits = digits)))
    counts <- x$counts
    cat(sprintf("pairs: %s concordant, %s discordant, %s tied on the predictor\n",
                format(counts[["concordant"]]), format(counts[["discordant"]]),
                format(counts[["tied"]])))
    if (length(x$dropped) && x$dropped > 0L)
        cat(sprintf("(%d %s of 'newdata' with missing values left out)\n", x$dropped,
                    ngettext(x$dropped, "row", "rows")))
    invisible(x)
}

# Response, strata and linear predictor of new data for a formula fit.
concordance_data <- function(fit, newdata)
{
    if (is.null(fit$terms))
        stop("'newdata' is only possible for fits made by cox_fit(), which know how to find the response in it",
             call. = FALSE)
    if (!is.data.frame(newdata) && !is.list(newdata))
        stop(gettextf("'newdata' must be a data frame, not %s", describe_value(newdata)),
             call. = FALSE)
    mf <- model.frame(with_response_check(fit$terms), newdata, na.action = na.pass,
                      xlev = fit$xlevels)
    y <- model.response(mf)
    intervals <- is_interval_fit(fit)
    if (!is.matrix(y) || ncol(y) != if (intervals) 3L else 2L)
        stop(if (intervals) "'newdata' must contain the response (start, stop and status) of the model formula"
             else "'newdata' must contain the response (time and status) of the model formula",
             call. = FALSE)
    start <- NULL
    if (intervals) {
        start <- as.double(y[, 1L])
        y <- y[, -1L, drop = FALSE]
    }
    if (!is.numeric(y) && !is.logical(y))
        stop(gettextf("the response of 'newdata' must be numeric, not %s", class(y[1L])[1L]),
             call. = FALSE)
    labels <- if (intervals) interval_labels(formula(fit$terms), model.response(mf))[-1L]
              else response_labels(formula(fit$terms), y)
    lp <- predict(fit, newdata = newdata, type = "lp", na.action = na.pass)
    strata <- rep.int(1L, nrow(y))
    if (!is.null(strata_expression(fit))) {
        s <- eval(strata_expression(fit), newdata, environment(fit$terms))
        if (length(s) != nrow(y))
            stop(gettextf("the strata of 'newdata' must have one value per row (%d), not %d",
                          nrow(y), length(s)), call. = FALSE)
        strata <- as.integer(factor(s))
    }
    time <- as.double(y[, 1L])
    status <- as.integer(y[, 2L])
    ok <- !(is.na(time) | is.na(status) | is.na(lp) | is.na(strata))
    if (intervals)
        ok <- ok & !is.na(start)
    if (!any(ok))
        stop("'newdata' has no row without missing values", call. = FALSE)
    # the status is checked before it is made integer, which would turn a
    # 0.5 into 0
    checked <- tryCatch(check_response_values(time[ok], y[ok, 2L],
                                              list(time = labels[1L], status = labels[2L])),
                        error = function(e)
                            stop(paste("in 'newdata',", conditionMessage(e)), call. = FALSE))
    if (intervals)
        start <- tryCatch(check_interval_start(start[ok], checked$time,
                                               interval_labels(formula(fit$terms),
                                                               model.response(mf))[1L],
                                               labels[1L]),
                          error = function(e)
                              stop(paste("in 'newdata',", conditionMessage(e)), call. = FALSE))
    list(time = checked$time, status = checked$status, strata = strata[ok],
         lp = unname(lp[ok]), dropped = sum(!ok), start = start)
}
