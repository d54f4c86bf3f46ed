# model.frame() with na.omit or na.exclude copies the whole frame even when
# nothing is missing, and a large frame then holds the data twice. With
# either of them the frame is built without a missing-value action first; only
# when a value is missing is it built again with the action itself, so the
# frame is the one model.frame() gives in every case. Any other action is
# left to model.frame().
eval_model_frame <- function(mf, env)
{
    action <- if (is.null(mf$na.action)) getOption("na.action") else eval(mf$na.action, env)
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
{
    if (is.character(action) && length(action) == 1L)
        return(action %in% c("na.omit", "na.exclude"))
    is.function(action) &&
        (identical(action, stats::na.omit) || identical(action, stats::na.exclude))
}
