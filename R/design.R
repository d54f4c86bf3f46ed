# The data of a fit as the native routine saw it, for the other parts of the
# package: the non-aliased model-matrix columns (uncentred), the response,
# strata codes, weights and offset, all in the caller's row order.
cox_design <- function(fit, intervals = FALSE)
{
    if (!intervals)
        refuse_intervals(fit)
    keep <- !is.na(fit$coefficients)
    x <- fit[["x"]]
    if (is.null(x))
        x <- model.matrix(fit)
    # the fit usually keeps the matrix: touch it only where it differs, as
    # any change copies all of it
    if (!all(keep))
        x <- x[, keep, drop = FALSE]
    if (!identical(colnames(x), names(fit$coefficients)[keep]))
        colnames(x) <- names(fit$coefficients)[keep]
    if (!is.null(attr(x, "assign")))
        attr(x, "assign") <- NULL
    if (!is.null(attr(x, "contrasts")))
        attr(x, "contrasts") <- NULL
    y <- fit[["y"]]
    if (is.null(y))
        y <- cox_response(fit)
    n <- nrow(y)
    last <- ncol(y)
    list(x = x,
         time = as.double(y[, last - 1L]),
         status = as.integer(y[, last]),
         start = if (last == 3L) as.double(y[, 1L]),
         strata = if (is.null(fit[["strata"]])) rep.int(1L, n) else as.integer(fit[["strata"]]),
         weights = if (is.null(fit[["weights"]])) rep.int(1, n) else fit[["weights"]],
         offset = if (is.null(fit[["offset"]])) numeric(n) else fit[["offset"]],
         lp = unname(fit$linear.predictors),
         means = fit$means[keep],
         coef = fit$coefficients[keep])
}

cox_response <- function(fit)
{
    mf <- model.frame(fit)
    response <- model.response(mf)
    if (ncol(response) == 3L)
        return(cbind(start = as.double(response[, 1L]), stop = as.double(response[, 2L]),
                     status = as.integer(response[, 3L])))
    cbind(time = as.double(response[, 1L]), status = as.integer(response[, 2L]))
}
