# The one way a model frame is built from a call of a user-level function
# (cox_fit, km_fit, logrank_test) or from the call a fit kept: the
# arguments 'args' of 'call' that model.frame() takes, the formula with
# strata() and cluster() at hand and its cbind(time, status) checked, levels
# no row uses dropped, 'xlev' fixing the levels of factors where given and
# 'replace' replacing arguments of the call (new data, subset or na.action).
# Returns the frame, whose terms keep the formula's environment, and the
# terms split from its specials (see formula_specials()).
build_model_frame <- function(call, formula, env, args, xlev = NULL, replace = list())
{
    mf <- call[c(1L, match(c("formula", "data", args), names(call), 0L))]
    frame_formula <- formula_with_specials(formula)
    mf$formula <- with_response_check(frame_formula)
    mf$drop.unused.levels <- TRUE
    if (!is.null(xlev))
        mf$xlev <- xlev
    mf[names(replace)] <- replace
    mf[[1L]] <- quote(stats::model.frame)
    action <- if (is.null(mf$na.action)) getOption("na.action") else eval(mf$na.action, env)
    frame <- eval_model_frame(mf, env, action)
    # the response check's cbind() was for building this frame only
    mt <- attr(frame, "terms")
    checked_env <- attr(mt, ".Environment")
    attr(mt, ".Environment") <- environment(frame_formula)
    attr(frame, "terms") <- mt
    list(frame = frame, specials = formula_specials(mt, frame),
         response_parts = whole_response_parts(checked_env, frame, mf, action))
}

# The time and status vectors cbind(time, status) was given, when the
# frame's response is those vectors bound row for row: a frame of every
# row in order (no subset, no row removed by one of the usual missing-value
# actions; another action might reorder rows), plain numeric vectors
# (cbind() would turn a logical time into a number).
whole_response_parts <- function(env, frame, mf, action)
{
    parts <- get0("response_parts", envir = env, inherits = FALSE)
    usual <- omits_rows(action) || is_action(action, "na.pass") || is_action(action, "na.fail")
    if (is.null(parts) || !usual || !is.null(mf$subset) || !is.null(attr(frame, "na.action")))
        return(NULL)
    plain <- function(v) is.null(dim(v)) && length(v) == nrow(frame)
    if (!plain(parts$time) || !plain(parts$status) || !is.numeric(parts$time) ||
        !(is.numeric(parts$status) || is.logical(parts$status)))
        return(NULL)
    parts
}

# model.frame() with na.omit or na.exclude copies the whole frame even when
# nothing is missing, and a large frame then holds the data twice. With
# either of them the frame is built without a missing-value action first; only
# when a value is missing is it built again with the action itself, so the
# frame is the one model.frame() gives in every case. Any other action is
# left to model.frame().
eval_model_frame <- function(mf, env, action)
{
    if (!omits_rows(action))
        return(eval(mf, env))
    quick <- mf
    quick$na.action <- quote(stats::na.pass)
    frame <- eval(quick, env)
    # the columns na.omit() looks at: the atomic ones
    for (column in frame)
        if (is.atomic(column) && anyNA(column))
            return(eval(mf, env))
    frame
}

omits_rows <- function(action)
    is_action(action, "na.omit") || is_action(action, "na.exclude")

# Whether a missing-value action, as a function or by name, is the one of
# the stats package called 'name'.
is_action <- function(action, name)
{
    if (is.character(action) && length(action) == 1L)
        return(identical(action, name))
    is.function(action) && identical(action, get(name, envir = asNamespace("stats")))
}
