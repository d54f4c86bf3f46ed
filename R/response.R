# cbind() turns a factor into its level codes and a character or complex
# column into a matrix of that type, so by the time the model frame holds
# the response, what the caller gave is lost. The frame is therefore built
# with a cbind() that first looks at the time and status it is handed; it
# sees each argument once, as the frame evaluates it, so nothing is
# evaluated twice.
with_response_check <- function(formula)
{
    lhs <- formula[[2L]]
    if (!is.call(lhs) || !identical(lhs[[1L]], as.name("cbind")) || length(lhs) != 3L)
        return(formula)
    env <- new.env(parent = environment(formula))
    env$cbind <- function(...) {
        if (identical(sys.call(), lhs)) {
            check_response_parts(..1, ..2, deparse1(lhs[[2L]]), deparse1(lhs[[3L]]))
            env$response_parts <- list(time = ..1, status = ..2)
        }
        base::cbind(...)
    }
    environment(formula) <- env
    formula
}

check_response_parts <- function(time, status, time_label, status_label)
{
    if (is.factor(time))
        stop(gettextf("'%s' is a factor: cbind() would use its level codes (1, 2, ...) as the times; give the times as numbers, e.g. as.numeric(as.character(%s))",
                      time_label, time_label), call. = FALSE)
    if (is.factor(status)) {
        lev <- levels(status)
        stop(gettextf("'%s' is a factor with levels %s: cbind() would turn it into its level codes (1, 2, ...), which are no 0/1 status; give a 0/1 or logical status such as %s == \"%s\"",
                      status_label, paste(dQuote(lev, FALSE), collapse = ", "), status_label,
                      lev[length(lev)]), call. = FALSE)
    }
    for (part in list(list(time, time_label, "the times"),
                      list(status, status_label, "the status (0/1 or logical)")))
        if (!is.null(part[[1L]]) && !is.numeric(part[[1L]]) && !is.logical(part[[1L]]))
            stop(gettextf("'%s' must be numeric, not %s: cbind(time, status) needs %s",
                          part[[2L]], class(part[[1L]])[1L], part[[3L]]), call. = FALSE)
    invisible()
}

# The time, status and, where 'intervals' allows a three-column response,
# the start of the response 'response' of a frame built from 'formula',
# with the names the caller gave them; 'parts', where not NULL, holds the
# time and status the frame's cbind() was given (see build_model_frame()).
# The columns are checked later, with the other data.
frame_response <- function(formula, response, intervals = TRUE, parts = NULL)
{
    # the vectors the response was bound from, where the frame holds all of
    # their rows: taking the columns out of the matrix would copy them
    if (!is.null(parts) && is.matrix(response) && ncol(response) == 2L)
        return(list(start = NULL, time = parts$time, status = parts$status,
                    labels = response_labels(formula, response), start_label = NULL))
    if (intervals && is.matrix(response) && ncol(response) == 3L) {
        labels <- interval_labels(formula, response)
        parts <- split_interval_response(response, labels)
        return(list(start = parts$start, time = parts$stop, status = parts$status,
                    labels = labels[2:3], start_label = labels[1L]))
    }
    if (!is.matrix(response) || ncol(response) != 2L)
        stop(gettextf("the left-hand side of 'formula' must be a two-column matrix of time and status, such as cbind(time, status)%s, not %s",
                      if (intervals) ", or a three-column one of start, stop and status" else "",
                      describe_value(response)), call. = FALSE)
    list(start = NULL, time = response[, 1L], status = response[, 2L],
         labels = response_labels(formula, response), start_label = NULL)
}

response_labels <- function(formula, response)
{
    cn <- colnames(response)
    if (is.matrix(response) && ncol(response) == 2L && !is.null(cn) && all(nzchar(cn)))
        return(cn)
    lhs <- formula[[2L]]
    if (is.call(lhs) && identical(lhs[[1L]], as.name("cbind")) && length(lhs) == 3L)
        return(c(deparse1(lhs[[2L]]), deparse1(lhs[[3L]])))
    c("time", "status")
}
