cox_fit <- function(formula, data, weights, subset, na.action, offset, strata, cluster,
                    init, ties = c("efron", "breslow"), control = cox_control(),
                    model = FALSE, x = FALSE, y = TRUE, robust = FALSE)
{
    call <- match.call()
    ties <- match.arg(ties)
    control <- check_control(control)
    if (missing(formula) || !inherits(formula, "formula") || length(formula) != 3L)
        stop("'formula' must be a two-sided formula such as cbind(time, status) ~ x1 + x2",
             call. = FALSE)
    check_flag(robust, "robust")

    built <- build_model_frame(match.call(expand.dots = FALSE), formula, parent.frame(),
                               c("subset", "weights", "na.action", "offset", "strata",
                                 "cluster"))
    mf <- built$frame
    specials <- built$specials
    mt <- specials$terms

    # model.response() would copy the matrix to give it the frame's row
    # names, which the fit keeps once, with the linear predictors
    response <- mf[[1L]]
    if (!is.matrix(response))
        response <- model.response(mf)
    response <- frame_response(formula, response, parts = built$response_parts)
    labels <- response$labels

    # Row names of a large frame are costly to carry along: they are kept
    # once, for the names of the per-observation results. A matrix from
    # model.matrix() is shared, so taking its row names off copies it.
    X <- plain_model_columns(mt, mf)
    if (!is.null(X)) {
        contrasts <- NULL
        assign <- seq_along(X)
        rn <- rownames(mf)
    } else {
        X <- cox_model_matrix(mt, mf)
        contrasts <- attr(X, "contrasts")
        assign <- attr(X, "assign")
        rn <- rownames(X)
        dimnames(X) <- list(NULL, colnames(X))
        attr(X, "assign") <- NULL
        attr(X, "contrasts") <- NULL
    }

    strata_value <- special_or_argument(mf[["(strata)"]], specials$strata, "strata")
    cluster_value <- special_or_argument(mf[["(cluster)"]], specials$cluster, "cluster")
    weights_value <- model.weights(mf)
    offset_value <- model.offset(mf)
    init_value <- if (missing(init)) NULL else init

    covariate_names <- if (is.matrix(X)) colnames(X) else names(X)
    checked <- check_fit_data(X, response$time, response$status, strata_value, weights_value,
                              offset_value, init_value,
                              labels = list(time = labels[1L], status = labels[2L],
                                            strata = "strata", weights = "weights",
                                            offset = "offset"),
                              names = covariate_names)
    if (!is.null(cluster_value)) {
        check_grouping(cluster_value, "cluster", length(checked$time))
        # The score residuals sum to zero over the whole data at the
        # estimate, so one cluster gives a variance of rounding error.
        if (length(unique(cluster_value)) < 2L)
            stop(gettextf("'cluster' must have at least two distinct values, but all %d observations are in one cluster; the clustered variance of a single cluster is zero",
                          length(checked$time)), call. = FALSE)
        # A cluster asks for the clustered sandwich variance; keeping it
        # while reporting the model-based one would ignore the request.
        if (missing(robust))
            robust <- TRUE
        else if (!robust)
            stop("'cluster' asks for the clustered robust variance, which robust = FALSE refuses; leave out 'cluster', or 'robust' (then vcov(fit, robust = FALSE) still gives the model-based variance)",
                 call. = FALSE)
    }

    entry <- if (is.null(response$start)) NULL
             else check_interval_start(response$start, checked$time, response$start_label,
                                       labels[1L])
    # The frame's response matrix is not needed beyond here (unless the fit
    # keeps the frame): without a reference it can go before the native fit.
    xlevels <- .getXlevels(mt, mf)
    na_action <- attr(mf, "na.action")
    frame_formula <- formula(attr(mf, "terms"))
    response <- NULL
    if (!model)
        mf <- NULL
    fit <- cox_engine(X, checked$time, checked$status, checked$strata, checked$weights,
                      checked$offset, checked$init, ties, control, names = covariate_names,
                      extremes = checked$extremes, entry = entry)
    # built by the engine from covariate columns, after its first native fit
    if (!is.null(fit$model_matrix)) {
        X <- fit$model_matrix
        fit$model_matrix <- NULL
    }
    names(fit$linear.predictors) <- rn
    y_value <- NULL
    if (y) {
        y_value <- fit_response(checked$time, checked$status, entry)
        rownames(y_value) <- rn
    }
    fit$intervals <- !is.null(entry)
    # The diagnostics work from the matrix the fit was computed from, never
    # from the caller's data as it is later: without x = TRUE it is kept
    # bare, so that the fit holds a single copy either way.
    x_value <- NULL
    kept_x <- NULL
    if (x) {
        dimnames(X) <- list(rn, colnames(X))
        attr(X, "assign") <- assign
        attr(X, "contrasts") <- contrasts
        x_value <- X
    } else {
        kept_x <- X
    }
    fit[c("y", "strata", "weights", "offset", "x", "call", "terms", "xlevels", "contrasts",
          "na.action", "formula", "cluster", "assign")] <-
        list(y_value, checked$strata, checked$weights, checked$offset, x_value, call, mt,
             xlevels, contrasts, na_action, frame_formula, cluster_value, assign)
    fit$specials <- specials$info
    fit$model_matrix <- kept_x
    if (!y)
        fit$data_check <- data_fingerprint(checked$time, checked$status)
    if (model)
        fit$model <- mf
    if (robust) {
        fit$robust_var <- cox_robust_var(fit, X)
        fit$robust_score <- cox_robust_score_test(fit, X, checked$init)
    }
    fit
}

# The model matrix as lm would build it, intercept included so that factors
# get their usual contrasts, then without the intercept column: the baseline
# hazard absorbs it.
cox_model_matrix <- function(mt, mf, contrasts = NULL)
{
    # Without factors the intercept changes no column, and building the
    # matrix without it saves a copy of the whole matrix.
    if (all_numeric_terms(mt, mf)) {
        attr(mt, "intercept") <- 0L
        return(model.matrix(mt, mf))
    }
    attr(mt, "intercept") <- 1L
    X <- model.matrix(mt, mf, contrasts.arg = contrasts)
    assign <- attr(X, "assign")
    contr <- attr(X, "contrasts")
    keep <- assign != 0L
    X <- X[, keep, drop = FALSE]
    attr(X, "assign") <- assign[keep]
    attr(X, "contrasts") <- contr
    X
}

# The model matrix as covariate columns when every term is a numeric vector
# of the frame on its own, so that each column is that vector as a double,
# as model.matrix() makes it; NULL otherwise.
plain_model_columns <- function(mt, mf)
{
    labels <- attr(mt, "term.labels")
    if (!length(labels) || !all(attr(mt, "order") == 1L) || !all(labels %in% names(mf)) ||
        !all_numeric_terms(mt, mf))
        return(NULL)
    columns <- unclass(mf)[labels]
    if (!all(vapply(columns, function(v) is.null(dim(v)), NA)))
        return(NULL)
    covariate_columns(columns)
}

# Whether every variable of the terms is numeric in the frame, as
# model.matrix() would see it: factors, logical and character variables get
# contrasts that depend on the intercept.
all_numeric_terms <- function(mt, mf)
{
    if (!length(attr(mt, "term.labels")))
        return(FALSE)
    response <- attr(mt, "response")
    vars <- rownames(attr(mt, "factors"))
    if (response > 0L)
        vars <- vars[-response]
    all(vars %in% names(mf)) &&
        all(vapply(vars, function(v) is.numeric(mf[[v]]) && !is.factor(mf[[v]]), NA))
}
