# strata() and cluster() mark the variables of a formula that are not
# covariates: the strata split the baseline hazard, the clusters group the
# rows of the robust variance. Inside the model frame they are ordinary
# columns; cox_fit() takes them out of the terms before the model matrix is
# built.
strata <- function(...)
{
    args <- list(...)
    if (length(args) == 0L)
        stop("strata() needs at least one variable", call. = FALSE)
    lens <- lengths(args)
    if (any(lens != lens[1L]))
        stop(gettextf("the variables of strata() must have the same length, not %s",
                      paste(lens, collapse = ", ")), call. = FALSE)
    if (length(args) == 1L)
        return(strata_factor(args[[1L]]))
    interaction(args, sep = ", ", drop = TRUE, lex.order = TRUE)
}

cluster <- function(x)
{
    x
}

# A formula that mentions strata() or cluster() gets an environment of its
# own, a child of its own, holding the two functions: the model frame then
# finds them even when the package is not attached.
formula_with_specials <- function(formula)
{
    if (!any(c("strata", "cluster") %in% all.names(formula[[length(formula)]])))
        return(formula)
    # the terms of a fit have that environment already
    if (identical(get0("strata", envir = environment(formula), inherits = FALSE), strata))
        return(formula)
    env <- new.env(parent = if (is.null(environment(formula))) globalenv()
                            else environment(formula))
    env$strata <- strata
    env$cluster <- cluster
    environment(formula) <- env
    formula
}

# Splits the terms of a model frame into the covariate terms (offsets kept,
# with the matching predvars and dataClasses) and the strata and cluster
# columns. 'full' keeps the terms as written, for formula() and for
# rebuilding the frame.
formula_specials <- function(mt, mf)
{
    vars <- as.list(attr(mt, "variables"))[-1L]
    kind <- vapply(vars, special_kind, "")
    none <- list(terms = mt, strata = NULL, cluster = NULL, info = NULL)
    if (!any(nzchar(kind)))
        return(none)
    var_names <- vapply(vars, deparse1, "")
    response <- attr(mt, "response")
    if (response > 0L && nzchar(kind[response]))
        stop("strata() and cluster() belong on the right-hand side of the formula",
             call. = FALSE)
    for (what in c("strata", "cluster"))
        if (sum(kind == what) > 1L)
            stop(gettextf("the formula must have at most one %s() term, not %d (%s)", what,
                          sum(kind == what), paste(var_names[kind == what], collapse = ", ")),
                 call. = FALSE)
    fac <- attr(mt, "factors")
    special_names <- var_names[nzchar(kind)]
    for (nm in special_names) {
        used <- colnames(fac)[fac[nm, ] != 0]
        if (!identical(used, nm))
            stop(gettextf("%s must be a term of its own in the formula, not part of %s",
                          nm, paste(setdiff(used, nm), collapse = ", ")), call. = FALSE)
    }
    labels <- attr(mt, "term.labels")
    keep <- labels[!labels %in% special_names]
    offsets <- var_names[attr(mt, "offset")]
    rhs <- c(keep, offsets)
    cov <- reformulate(if (length(rhs)) rhs else "1",
                       response = if (response > 0L) mt[[2L]],
                       intercept = attr(mt, "intercept") > 0L, env = environment(mt))
    ct <- terms(cov)
    pos <- match(vapply(as.list(attr(ct, "variables"))[-1L], deparse1, ""), var_names)
    if (!is.null(pv <- attr(mt, "predvars")))
        attr(ct, "predvars") <- as.call(c(quote(list), as.list(pv)[-1L][pos]))
    if (!is.null(dc <- attr(mt, "dataClasses")))
        attr(ct, "dataClasses") <- dc[pos]
    column <- function(what) if (any(kind == what)) mf[[var_names[kind == what]]]
    expr <- function(what) if (any(kind == what)) vars[[which(kind == what)]]
    list(terms = ct, strata = column("strata"), cluster = column("cluster"),
         info = list(terms = mt, strata = expr("strata"), cluster = expr("cluster")))
}

special_kind <- function(v)
{
    if (!is.call(v))
        return("")
    head <- v[[1L]]
    if (is.call(head) && identical(head[[1L]], as.name("::")))
        head <- head[[3L]]
    if (identical(head, as.name("strata"))) "strata"
    else if (identical(head, as.name("cluster"))) "cluster"
    else ""
}

# A grouping given both in the formula and as an argument is ambiguous.
special_or_argument <- function(argument, special, what)
{
    if (is.null(special))
        return(argument)
    if (!is.null(argument))
        stop(gettextf("give '%s' either as a %s() term of the formula or as the '%s' argument, not both",
                      what, what, what), call. = FALSE)
    special
}

# The expression that gives the strata of a formula fit in new data.
strata_expression <- function(fit)
{
    if (!is.null(fit$call$strata)) fit$call$strata else fit$specials$strata
}

# Term labels of a formula or terms object that are strata() or cluster().
is_special_label <- function(labels)
{
    vapply(labels, function(l) {
        e <- tryCatch(str2lang(l), error = function(e) NULL)
        nzchar(special_kind(e))
    }, logical(1), USE.NAMES = FALSE)
}
