cox_fit_matrix <- function(x, time, status, strata = NULL, weights = NULL, offset = NULL,
                           init = NULL, ties = c("efron", "breslow"),
                           control = cox_control(), start = NULL)
{
    call <- match.call()
    ties <- match.arg(ties)
    control <- check_control(control)
    covariates <- check_covariates(x, "x")
    x <- covariates$x
    data <- check_fit_data(x, time, status, strata, weights, offset, init,
                           names = covariates$names)
    entry <- if (is.null(start)) NULL else check_interval_start(start, data$time, "start", "time")
    fit <- cox_engine(x, data$time, data$status, data$strata, data$weights, data$offset,
                      data$init, ties, control, names = covariates$names,
                      extremes = data$extremes, entry = entry)
    fit[c("y", "strata", "weights", "offset", "x", "call")] <-
        list(fit_response(data$time, data$status, entry),
             data$strata, data$weights, data$offset, x, call)
    fit$intervals <- !is.null(entry)
    fit
}

# The response a fit keeps: cbind(time = time, status = status), or with
# the start times first, built on fresh memory as the sorted copy is.
fit_response <- function(time, status, start = NULL)
{
    if (!is.null(start))
        return(cbind(start = start, stop = time, status = status))
    y <- row_helper(C_gathered_rows, list(time, status), NULL, 1:2)
    dimnames(y) <- list(NULL, c("time", "status"))
    y
}

check_control <- function(control)
{
    if (!is.list(control) || !all(c("eps", "toler", "maxiter", "scale") %in% names(control)))
        stop(gettextf("'control' must be a list made by cox_control(), not %s",
                      describe_value(control)), call. = FALSE)
    do.call(cox_control, control[c("eps", "toler", "maxiter", "scale")])
}

# Returns x as a double matrix and the names of its columns; checks only
# shape and type, the values are checked together with the other data.
check_covariates <- function(x, name)
{
    if (is.data.frame(x))
        stop(gettextf("'%s' must be a numeric matrix, not a data frame; use cox_fit() with a formula or model.matrix() first", name),
             call. = FALSE)
    if (is.null(dim(x)) && is.numeric(x))
        x <- matrix(x, ncol = 1L, dimnames = list(NULL, name))
    if (!is.matrix(x) || !(is.numeric(x) || is.logical(x)))
        stop(gettextf("'%s' must be a numeric matrix, not %s", name, describe_value(x)),
             call. = FALSE)
    if (!is.double(x))
        storage.mode(x) <- "double"
    cn <- colnames(x)
    if (is.null(cn) || anyNA(cn) || any(!nzchar(cn)) || anyDuplicated(cn)) {
        default <- sprintf("%s%d", name, seq_len(ncol(x)))
        if (is.null(cn)) cn <- default
        else cn[is.na(cn) | !nzchar(cn)] <- default[is.na(cn) | !nzchar(cn)]
        cn <- make.unique(cn)
    }
    list(x = x, names = cn)
}

# Checks every data vector of a fit before anything is fitted. 'labels' names
# the variables as the caller knows them (the formula interface passes the
# columns of the response, for instance).
check_fit_data <- function(x, time, status, strata, weights, offset, init,
                           labels = list(time = "time", status = "status", strata = "strata",
                                         weights = "weights", offset = "offset"),
                           names = colnames(x))
{
    n <- if (inherits(x, "covariate_columns")) length(x[[1L]]) else nrow(x)
    if (n == 0L)
        stop("there are no observations to fit (0 rows after removing missing values)",
             call. = FALSE)
    time <- check_data_vector(time, labels$time, n)
    status <- check_data_vector(status, labels$status, n, logical = TRUE)
    response <- check_response_values(time, status, labels)
    time <- response$time
    status <- response$status

    extremes <- check_covariate_values(x, names, n)

    if (!is.null(strata))
        strata <- strata_factor(check_grouping(strata, labels$strata, n))
    if (!is.null(weights)) {
        weights <- check_data_vector(weights, labels$weights, n)
        if (!is.double(weights))
            weights <- as.double(weights)
        # the sum of finite weights may overflow: the fit rescales them then
        if (!is.finite(sum(weights)) || min(weights) < 0) {
            bad <- which(!is.finite(weights) | weights < 0)
            if (length(bad))
                stop(gettextf("'%s' must be finite and non-negative, but observation %d is %s",
                              labels$weights, bad[1L], format(weights[bad[1L]])), call. = FALSE)
        }
    }
    if (!is.null(offset)) {
        offset <- check_data_vector(offset, labels$offset, n)
        if (!is.double(offset))
            offset <- as.double(offset)
        check_finite_values(offset, labels$offset)
    }
    nevent <- if (is.null(weights)) sum(status) else sum(status == 1L & weights > 0)
    if (nevent == 0L)
        stop(gettextf("there are no events to fit: every observation has '%s' 0%s",
                      labels$status, if (is.null(weights)) "" else " or weight 0"),
             call. = FALSE)

    p <- if (inherits(x, "covariate_columns")) length(x) else ncol(x)
    if (is.null(init)) {
        init <- numeric(p)
    } else {
        if (!is.numeric(init) || length(init) != p || length(dim(init)) > 1L)
            stop(gettextf("'init' must be a numeric vector of length %d (one value per model-matrix column), not %s",
                          p, describe_value(init)), call. = FALSE)
        init <- as.double(init)
        if (any(!is.finite(init)))
            stop(gettextf("'init' must be finite, but element %d is %s",
                          which(!is.finite(init))[1L], format(init[!is.finite(init)][1L])),
                 call. = FALSE)
    }
    names(init) <- names
    list(time = time, status = status, strata = strata, weights = weights, offset = offset,
         init = init, nevent = nevent, extremes = extremes)
}

# The values of a response whose types and lengths are already checked:
# finite times, a 0/1 status. Also used for the response of new data.
check_response_values <- function(time, status, labels = list(time = "time", status = "status"))
{
    if (!is.double(time))
        time <- as.double(time)
    check_finite_values(time, labels$time)
    if (anyNA(status))
        stop(gettextf("'%s' must be 0/1 or logical without missing values, but observation %d is NA",
                      labels$status, which(is.na(status))[1L]), call. = FALSE)
    # Within [0, 1] the integer codes are the values exactly when each value
    # is 0 or 1; as.integer() of values outside that range could overflow.
    coded <- NULL
    range_ok <- is.logical(status) || (min(status) >= 0 && max(status) <= 1 &&
                                       (is.integer(status) ||
                                        all((coded <- as.integer(status)) == status)))
    if (!range_ok) {
        if (all(status == 1 | status == 2))
            stop(gettextf("'%s' must be 0 (censored) or 1 (event), but it is coded 1/2; if 2 marks an event, use %s - 1 or %s == 2",
                          labels$status, labels$status, labels$status), call. = FALSE)
        i <- which(status != 0 & status != 1)[1L]
        stop(gettextf("'%s' must be 0 (censored) or 1 (event), but observation %d is %s",
                      labels$status, i, format(status[i])), call. = FALSE)
    }
    status <- if (is.null(coded)) as.integer(status) else coded
    # A negative survival time is nearly always a data error (a date
    # difference taken the wrong way round, a missing-value code), but it
    # does not keep the model from being fitted.
    if (min(time) < 0) {
        neg <- which(time < 0)
        warning(gettextf("'%s' has %d negative %s (the first is observation %d, %s); survival times are nearly always non-negative, so check the data",
                         labels$time, length(neg), ngettext(length(neg), "value", "values"),
                         neg[1L], format(time[neg[1L]])), call. = FALSE)
    }
    list(time = time, status = status)
}

# Stops at the first covariate value that is not finite or so large that
# sums over the data overflow; returns the smallest and the largest value.
# 'x' is a double matrix or covariate columns.
check_covariate_values <- function(x, names, n)
{
    columns <- inherits(x, "covariate_columns")
    p <- if (columns) length(x) else ncol(x)
    if (p == 0L)
        return(c(0, 0))
    column <- function(j) if (columns) as.double(x[[j]]) else x[, j]
    # the extremes are finite exactly when every value is; the column sums
    # that find the culprit are needed only when one is not
    extremes <- row_helper(C_covariate_extremes, if (columns) unclass(x) else x)
    if (!all(is.finite(extremes)))
        for (j in seq_len(p)) {
            v <- column(j)
            if (any(!is.finite(v))) {
                i <- which(!is.finite(v))[1L]
                stop(gettextf("covariate '%s' must be finite, but observation %d is %s",
                              names[j], i, format(v[i])), call. = FALSE)
            }
        }
    # Centring sums the values and then their absolute deviations; with
    # weights of ordinary size both stay below twice the largest value times
    # the number of rows. Beyond that the means overflow and every later
    # result is NaN, which would read as a fault of 'init'.
    if (!is.finite(2 * max(-extremes[1L], extremes[2L]) * n)) {
        for (j in seq_len(p)) {
            top <- max(abs(range(column(j))))
            if (!is.finite(2 * top * n))
                stop(gettextf("covariate '%s' is too large to fit: its values reach %s, and sums over the data overflow; rescale it (express it in larger units)",
                              names[j], format(top, digits = 3)), call. = FALSE)
        }
    }
    extremes
}
