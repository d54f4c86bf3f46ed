# Episode splitting: each row's interval (entry, time] is cut at the cut
# times that fall strictly inside it, so that a covariate that changes at
# those times can be given one value per piece. Only the last piece of a
# row keeps its event; the fit of the split data with unchanged covariates
# is the fit of the original rows.
cox_split <- function(data, cut, time, event, entry = NULL, id = NULL, start = "start",
                      episode = NULL)
{
    if (!is.data.frame(data))
        stop(gettextf("'data' must be a data frame, not %s", describe_value(data)),
             call. = FALSE)
    name_arg <- function(v, what, present = TRUE) {
        if (!is.character(v) || length(v) != 1L || is.na(v) || !nzchar(v))
            stop(gettextf("'%s' must be the name of a column, as one string, not %s", what,
                          describe_value(v)), call. = FALSE)
        if (present && !v %in% names(data))
            stop(gettextf("'%s' names column \"%s\", which 'data' does not have", what, v),
                 call. = FALSE)
        v
    }
    time <- name_arg(time, "time")
    event <- name_arg(event, "event")
    start <- name_arg(start, "start", present = FALSE)
    if (!is.numeric(cut) || anyNA(cut) || any(!is.finite(cut)))
        stop(gettextf("'cut' must be a numeric vector of finite cut times, not %s",
                      describe_value(cut)), call. = FALSE)
    cut <- sort(unique(as.double(cut)))
    stop_time <- data[[time]]
    if (!is.numeric(stop_time) || anyNA(stop_time))
        stop(gettextf("column \"%s\" ('time') must be numeric without missing values", time),
             call. = FALSE)
    n <- nrow(data)
    entry_time <- if (is.null(entry)) numeric(n) else data[[name_arg(entry, "entry")]]
    if (!is.numeric(entry_time) || anyNA(entry_time))
        stop("the entry times must be numeric without missing values", call. = FALSE)
    bad <- which(entry_time >= stop_time)
    if (length(bad))
        stop(gettextf("every row must end after it starts, but row %d runs from %s to %s",
                      bad[1L], format(entry_time[bad[1L]]), format(stop_time[bad[1L]])),
             call. = FALSE)
    if (!is.null(id)) {
        id <- name_arg(id, "id", present = FALSE)
        if (!id %in% names(data))
            data[[id]] <- seq_len(n)
    }

    # cuts lo+1 .. hi lie strictly inside (entry, time]
    lo <- findInterval(entry_time, cut)
    hi <- findInterval(stop_time, cut, left.open = TRUE)
    pieces <- hi - lo + 1L
    row <- rep.int(seq_len(n), pieces)
    piece <- sequence(pieces) - 1L
    last <- piece == pieces[row] - 1L
    first <- piece == 0L
    new_start <- ifelse(first, entry_time[row], cut[pmax(lo[row] + piece, 1L)])
    new_stop <- ifelse(last, stop_time[row], cut[pmax(lo[row] + piece + 1L, 1L)])
    out <- data[row, , drop = FALSE]
    rownames(out) <- NULL
    out[[start]] <- new_start
    out[[time]] <- new_stop
    ev <- out[[event]]
    ev[!last] <- if (is.logical(ev)) FALSE else 0L
    out[[event]] <- ev
    if (!is.null(episode))
        out[[name_arg(episode, "episode", present = FALSE)]] <- piece + 1L
    front <- c(if (!is.null(id)) id, start, time, event)
    out[c(front, setdiff(names(out), front))]
}
