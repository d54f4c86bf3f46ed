model.frame.cox_fit <- function(formula, ...)
{
    dots <- list(...)
    nm <- if (is.null(names(dots))) character(length(dots)) else names(dots)
    unused <- !nm %in% c("data", "na.action", "subset")
    if (any(unused))
        do.call(check_dots, c(dots[unused], list(.method_name = "model.frame")))
    nargs <- dots[match(c("data", "na.action", "subset"), names(dots), 0L)]
    if (length(nargs) == 0L && !is.null(formula[["model"]]))
        return(formula[["model"]])
    if (length(nargs) == 0L)
        return(rebuilt_frame(formula, "model"))
    eval_fit_frame(formula, nargs)
}

# The call of cox_fit() that built the model frame, with 'nargs' replacing
# its data, subset or na.action, evaluated where the formula was written.
eval_fit_frame <- function(fit, nargs)
{
    if (is.null(fit$terms))
        stop("this fit was made by cox_fit_matrix() and has no model frame", call. = FALSE)
    env <- environment(fit$terms)
    if (is.null(env))
        env <- parent.frame(2L)
    build_model_frame(fit$call, terms(fit), env,
                      c("subset", "weights", "na.action", "offset", "strata", "cluster"),
                      xlev = fit$xlevels, replace = nargs)$frame
}

model.matrix.cox_fit <- function(object, ...)
{
    if (length(list(...)) == 0L) {
        if (!is.null(object[["x"]])) {
            x <- object[["x"]]
            if (!identical(colnames(x), names(object$coefficients)))
                colnames(x) <- names(object$coefficients)
            return(x)
        }
        if (!is.null(object[["model_matrix"]])) {
            x <- object[["model_matrix"]]
            dimnames(x) <- list(names(object$linear.predictors), names(object$coefficients))
            attr(x, "assign") <- object$assign
            attr(x, "contrasts") <- object$contrasts
            return(x)
        }
    }
    if (is.null(object$terms))
        stop("this fit was made by cox_fit_matrix() without its covariate matrix", call. = FALSE)
    mf <- model.frame(object, ...)
    X <- cox_model_matrix(object$terms, mf, object$contrasts)
    dimnames(X) <- list(rownames(mf), colnames(X))
    X
}

formula.cox_fit <- function(x, ...)
{
    if (!is.null(x$terms))
        return(formula(terms(x)))
    stop("this fit was made by cox_fit_matrix() and has no formula", call. = FALSE)
}

terms.cox_fit <- function(x, ...)
{
    if (is.null(x$terms))
        stop("this fit was made by cox_fit_matrix() and has no terms", call. = FALSE)
    # with strata() or cluster() in the formula, the terms as written
    if (!is.null(x$specials)) x$specials$terms else x$terms
}
