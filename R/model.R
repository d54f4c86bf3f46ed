model.frame.cox_fit <- function(formula, ...)
{
    dots <- list(...)
    nargs <- dots[match(c("data", "na.action", "subset"), names(dots), 0L)]
    if (length(nargs) == 0L && !is.null(formula[["model"]]))
        return(formula[["model"]])
    if (is.null(formula$terms))
        stop("this fit was made by cox_fit_matrix() and has no model frame", call. = FALSE)
    fcall <- formula$call
    m <- match(c("formula", "data", "subset", "weights", "na.action", "offset", "strata",
                 "cluster"), names(fcall), 0L)
    fcall <- fcall[c(1L, m)]
    fcall$drop.unused.levels <- TRUE
    fcall[[1L]] <- quote(stats::model.frame)
    fcall$xlev <- formula$xlevels
    fcall$formula <- terms(formula)
    fcall[names(nargs)] <- nargs
    env <- environment(formula$terms)
    if (is.null(env))
        env <- parent.frame()
    eval(fcall, env)
}

model.matrix.cox_fit <- function(object, ...)
{
    if (!is.null(object[["x"]]) && length(list(...)) == 0L) {
        x <- object[["x"]]
        if (!identical(colnames(x), names(object$coefficients)))
            colnames(x) <- names(object$coefficients)
        return(x)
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
