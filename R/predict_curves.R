# predict(type = "expected"): the cumulative hazard of each subject at its own
# time, that is its expected number of events under the model.
cox_predict_expected <- function(object, newdata, se.fit = FALSE, na.action = na.pass, ...)
{
    check_dots(..., .method_name = "predict")
    check_flag(se.fit, "se.fit")
    if (is_interval_fit(object))
        return(interval_expected(object, if (missing(newdata)) NULL else newdata, se.fit,
                                 na.action))
    rows <- prediction_rows(object, if (missing(newdata)) NULL else newdata, need_time = TRUE,
                            na.action)
    pieces <- curve_pieces(object)
    h <- row_hazard(pieces, rows$zc, rows$eta, rows$strata, rows$time, se.fit)
    fit <- setNames(h$cumhaz, rows$names)
    se <- if (se.fit) setNames(h$se.cumhaz, rows$names) else NULL
    finish_prediction(object, rows, fit, se)
}

# predict(type = "survival"): without 'times' the survival of each subject at
# its own time; with 'times' a matrix, one row per subject and one column per
# time, each subject in its own stratum.
cox_predict_survival <- function(object, newdata, times, se.fit = FALSE, na.action = na.pass,
                                 ...)
{
    check_dots(..., .method_name = "predict")
    check_flag(se.fit, "se.fit")
    nd <- if (missing(newdata)) NULL else newdata
    if ((missing(times) || is.null(times)) && is_interval_fit(object)) {
        h <- interval_expected(object, nd, se.fit, na.action, finish = FALSE)
        surv <- exp(-h$fit)
        se <- if (se.fit) surv * h$se else NULL
        return(finish_prediction(object, h$rows, surv, se))
    }
    if (missing(times) || is.null(times)) {
        rows <- prediction_rows(object, nd, need_time = TRUE, na.action)
        pieces <- curve_pieces(object)
        h <- row_hazard(pieces, rows$zc, rows$eta, rows$strata, rows$time, se.fit)
        surv <- exp(-h$cumhaz)
        fit <- setNames(surv, rows$names)
        se <- if (se.fit) setNames(surv * h$se.cumhaz, rows$names) else NULL
        return(finish_prediction(object, rows, fit, se))
    }
    if (!is.numeric(times) || length(times) == 0L || anyNA(times) || any(!is.finite(times)))
        stop(gettextf("'times' must be a non-empty vector of finite numbers, not %s",
                      describe_value(times)), call. = FALSE)
    rows <- prediction_rows(object, nd, need_time = FALSE, na.action)
    pieces <- curve_pieces(object)
    m <- length(rows$eta)
    nt <- length(times)
    each <- rep(seq_len(m), times = nt)
    h <- row_hazard(pieces, rows$zc[each, , drop = FALSE], rows$eta[each], rows$strata[each],
                    rep(as.double(times), each = m), se.fit)
    dn <- list(rows$names, format(times, trim = TRUE))
    surv <- matrix(exp(-h$cumhaz), m, nt, dimnames = dn)
    se <- if (se.fit) matrix(surv * h$se.cumhaz, m, nt, dimnames = dn) else NULL
    finish_prediction(object, rows, surv, se)
}

# Centred covariates, linear predictors, strata codes and (when asked) times
# of the complete rows to predict for, and in 'omit' how to give the others
# back: the fit's own rows without newdata.
prediction_rows <- function(object, newdata, need_time, na.action = na.pass)
{
    intervals <- is_interval_fit(object)
    if (is.null(newdata)) {
        d <- cox_design(object, intervals = intervals)
        zc <- d$x - rep(unname(d$means), each = nrow(d$x))
        return(list(zc = zc, eta = d$lp, strata = d$strata, time = d$time, start = d$start,
                    status = d$status, names = names(object$linear.predictors),
                    omit = object$na.action))
    }
    prof <- curve_profiles(object, newdata)
    n <- nrow(prof$x)
    if (!is.null(object$strata) && !prof$strata_given)
        stop(gettextf("'newdata' must give the stratum of every row for a stratified fit (a column %s or the variables of %s)",
                      sQuote("strata", FALSE), sQuote(deparse1(strata_expression(object)), FALSE)),
             call. = FALSE)
    missing <- prof$missing
    time <- NULL
    if (need_time) {
        time <- newdata_time(object, newdata, n)
        if (anyNA(time))
            missing <- cbind(missing, structure(matrix(is.na(time)),
                                                dimnames = list(NULL, attr(time, "label"))))
        time_label <- attr(time, "label")
        attr(time, "label") <- NULL
        if (intervals) {
            start <- newdata_time(object, newdata, n, part = "start")
            if (anyNA(start))
                missing <- cbind(missing, structure(matrix(is.na(start)),
                                                    dimnames = list(NULL, attr(start, "label"))))
        }
    }
    na <- newdata_na(missing, prof$row_labels, na.action)
    rows <- na$keep
    keep <- !is.na(object$coefficients)
    beta <- object$coefficients[keep]
    zc <- prof$x[rows, , drop = FALSE] - rep(unname(object$means[keep]), each = sum(rows))
    offset <- prof$offset[rows]
    eta <- if (length(beta)) drop(zc %*% beta) + offset else offset + numeric(nrow(zc))
    strata <- if (is.null(object$strata)) rep.int(1L, nrow(zc)) else prof$strata[rows]
    start <- if (need_time && intervals)
        check_interval_start(as.double(start)[rows], time[rows], attr(start, "label"),
                             time_label)
    list(zc = zc, eta = eta, strata = strata, time = time[rows], start = start,
         names = rownames(newdata)[rows], omit = na$omit)
}

newdata_time <- function(object, newdata, n, part = "time")
{
    value <- NULL
    # the time of a (start, stop] response is its stop column
    column <- if (part == "start") 1L else if (is_interval_fit(object)) 2L else 1L
    if (!is.null(object$terms)) {
        lhs <- object$terms[[2L]]
        env <- environment(object$terms)
        is_cbind <- is.call(lhs) && identical(lhs[[1L]], as.name("cbind")) &&
            length(lhs) %in% 3:4
        if (is_cbind) {
            if (all(all.vars(lhs[[column + 1L]]) %in% names(newdata)))
                value <- eval(lhs[[column + 1L]], as.list(newdata), env)
        } else if (all(all.vars(lhs) %in% names(newdata))) {
            value <- eval(lhs, as.list(newdata), env)
            value <- if (is.matrix(value)) value[, column] else NULL
        }
        what <- if (is_cbind) deparse1(lhs[[column + 1L]])
                else if (part == "start") paste0("the start column of ", deparse1(lhs))
                else deparse1(if (is.call(lhs) && length(lhs) == 3L) lhs[[2L]] else lhs)
    } else {
        cn <- if (is.matrix(newdata)) colnames(newdata) else names(newdata)
        if (part %in% cn)
            value <- if (is.matrix(newdata)) newdata[, part] else newdata[[part]]
        what <- part
    }
    if (is.null(value))
        stop(gettextf("'newdata' must contain the follow-up time %s of every row to predict the expected number of events or the survival at each row's own time",
                      sQuote(what, FALSE)), call. = FALSE)
    if (!is.numeric(value) || length(value) != n)
        stop(gettextf("the follow-up time %s of 'newdata' must be numeric, one per row (%d)",
                      sQuote(what, FALSE), n), call. = FALSE)
    structure(as.double(value), label = what)
}

# Cumulative hazard (and its standard error) of each row at its time, in its
# stratum; NA after the stratum's last follow-up time.
row_hazard <- function(pieces, zc, eta, strata, time, se)
{
    pos <- match(strata, pieces$stratum_codes)
    below <- count_in_stratum(match(pieces$strata, pieces$stratum_codes), pieces$time, pos,
                              time)
    idx <- ifelse(below > 0L, pieces$stratum_events[pmax(pos, 1L), 1L] + below - 1L, 0L)
    beyond <- time > pieces$sorted_time[pieces$stratum_rows[pmax(pos, 1L), 2L]]
    beyond[is.na(pos)] <- FALSE
    h <- curve_values(pieces, zc, eta, idx, se)
    h$cumhaz[beyond] <- NA
    if (se)
        h$se.cumhaz[beyond] <- NA
    h
}

finish_prediction <- function(object, rows, fit, se)
{
    fit <- napredict(rows$omit, fit)
    if (!is.null(se))
        se <- napredict(rows$omit, se)
    if (is.null(se)) fit else list(fit = fit, se.fit = se)
}
