# The data of a fit as the native routine saw it, for the other parts of the
# package: the non-aliased model-matrix columns (uncentred), the response,
# strata codes, weights and offset, all in the caller's row order, and the
# order by stratum and time the fit kept. The weights are those of the fit,
# divided by the power of two 'weight_scale' (see weight_scale()): sums of
# their squares or products stay in range, and a diagnostic maps its result
# back by that exact factor. Without 'covariates' x is NULL, and a fit whose
# matrix was not kept is not rebuilt for it.
cox_design <- function(fit, intervals = FALSE, covariates = TRUE)
{
    check_fit_object(fit, "fit")
    if (!intervals)
        refuse_intervals(fit)
    by <- fit_weight_scale(fit)
    keep <- !is.na(fit$coefficients)
    x <- NULL
    if (covariates) {
        x <- fit_covariates(fit)
        # the fit usually keeps the matrix: touch it only where it differs,
        # as any change copies all of it
        if (!all(keep))
            x <- x[, keep, drop = FALSE]
        if (!identical(colnames(x), names(fit$coefficients)[keep]))
            colnames(x) <- names(fit$coefficients)[keep]
        if (!is.null(attr(x, "assign")))
            attr(x, "assign") <- NULL
        if (!is.null(attr(x, "contrasts")))
            attr(x, "contrasts") <- NULL
    }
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
         weights = if (is.null(fit[["weights"]])) rep.int(1, n)
                   else if (by == 1) fit[["weights"]] else fit[["weights"]] / by,
         weight_scale = by,
         offset = if (is.null(fit[["offset"]])) numeric(n) else fit[["offset"]],
         lp = unname(fit$linear.predictors),
         means = fit$means[keep],
         coef = fit$coefficients[keep],
         sort_order = fit[["sort_order"]])
}

# The power of two the fit divided its weights by; a fit made before it
# was kept has it worked out again from its weights.
fit_weight_scale <- function(fit)
{
    by <- fit[["weight_scale"]]
    if (is.null(by)) weight_scale(fit[["weights"]]) else by
}

# Every model-matrix column the fit was computed from: the matrix returned
# with x = TRUE or the one kept otherwise; only a fit that has neither (made
# by an older version, or edited) has it rebuilt from the caller's data.
fit_covariates <- function(fit)
{
    x <- fit[["x"]]
    if (is.null(x))
        x <- fit[["model_matrix"]]
    if (!is.null(x))
        return(x)
    if (is.null(fit$terms))
        stop("this fit was made by cox_fit_matrix() without its covariate matrix", call. = FALSE)
    mf <- fit[["model"]]
    if (is.null(mf))
        mf <- rebuilt_frame(fit, "x")
    cox_model_matrix(fit$terms, mf, fit$contrasts)
}

cox_response <- function(fit)
{
    mf <- fit[["model"]]
    if (is.null(mf))
        mf <- rebuilt_frame(fit, "y")
    response <- model.response(mf)
    if (ncol(response) == 3L)
        return(cbind(start = as.double(response[, 1L]), stop = as.double(response[, 2L]),
                     status = as.integer(response[, 3L])))
    cbind(time = as.double(response[, 1L]), status = as.integer(response[, 2L]))
}

# The model frame evaluated again in the caller's environment, stopping
# unless it holds the rows the fit was computed from: the same number, the
# same response (as kept, or as fingerprinted when it was not) and the same
# model matrix where one was kept. 'remedy' names the argument of cox_fit()
# that would have kept what is being rebuilt.
rebuilt_frame <- function(fit, remedy)
{
    mf <- eval_fit_frame(fit, list())
    same <- nrow(mf) == fit$n
    if (same) {
        response <- model.response(mf)
        time <- as.double(response[, 1L])
        status <- as.integer(response[, 2L])
        y <- fit[["y"]]
        same <- if (!is.null(y))
                    identical(time, unname(y[, 1L])) && identical(as.double(status), unname(y[, 2L]))
                else is.null(fit$data_check) ||
                    identical(data_fingerprint(time, status), fit$data_check)
    }
    kept <- fit[["x"]]
    if (is.null(kept))
        kept <- fit[["model_matrix"]]
    if (same) {
        x <- cox_model_matrix(fit$terms, mf, fit$contrasts)
        same <- if (!is.null(kept)) identical(dim(x), dim(kept)) && all(x == kept)
                else same_linear_predictor(fit, x)
    }
    if (!same)
        stop(gettextf("the data of this fit have changed since it was fitted; refit or use %s = TRUE",
                      remedy), call. = FALSE)
    mf
}

# Without a kept matrix (a fit from an earlier version, or edited) the
# rebuilt covariates are checked through the linear predictors they give.
same_linear_predictor <- function(fit, x)
{
    keep <- !is.na(fit$coefficients)
    if (!identical(ncol(x), length(keep)))
        return(FALSE)
    beta <- fit$coefficients[keep]
    lp <- drop(x[, keep, drop = FALSE] %*% beta) - sum(fit$means[keep] * beta)
    if (!is.null(fit[["offset"]]))
        lp <- lp + fit[["offset"]]
    fitted <- unname(fit$linear.predictors)
    length(lp) == length(fitted) &&
        max(abs(unname(lp) - fitted)) <= 1e-8 * max(1, abs(fitted))
}

# A summary of data vectors that data rebuilt from the same source reproduce
# bit for bit: the plain sums, which see changed values, and sums against an
# irregular sequence, which see rows moved.
data_fingerprint <- function(...)
{
    columns <- list(...)
    n <- length(columns[[1L]])
    u <- (seq_len(n) * 0.6180339887498949) %% 1
    c(n, unlist(lapply(columns, function(v) c(sum(v), sum(v * u))), use.names = FALSE))
}
