# The response of a Cox model as one object: follow_up(time, status) for
# right-censored data, follow_up(start, stop, status) for (start, stop]
# rows. Times may be numbers, Dates or difftimes; they are stored as
# numbers, with the class and units kept to show them. Missing values are
# allowed (na.action removes those rows); every other value is checked here.
follow_up <- function(..., id = NULL)
{
    args <- list(...)
    labels <- vapply(as.list(substitute(list(...)))[-1L], deparse1, "")
    if (!length(args) %in% 2:3)
        stop(gettextf("follow_up() takes two vectors (time, status) or three (start, stop, status), not %d",
                      length(args)), call. = FALSE)
    k <- length(args)
    n <- length(args[[k]])
    scale <- NULL
    as_time <- function(v, label) {
        if (length(v) != n)
            stop(gettextf("'%s' must have one value per observation (%d), not %d", label, n,
                          length(v)), call. = FALSE)
        if (inherits(v, "Date")) {
            scale <<- list(class = "Date", units = "days")
            return(as.double(unclass(v)))
        }
        if (inherits(v, "difftime")) {
            u <- if (is.null(scale)) units(v) else scale$units
            scale <<- list(class = "difftime", units = u)
            return(as.double(v, units = u))
        }
        if (!is.numeric(v))
            stop(gettextf("'%s' must be numeric, a Date or a difftime, not %s", label,
                          describe_value(v)), call. = FALSE)
        v <- as.double(v)
        attributes(v) <- NULL
        if (any(is.infinite(v)))
            stop(gettextf("'%s' must be finite, but observation %d is %s", label,
                          which(is.infinite(v))[1L], format(v[is.infinite(v)][1L])),
                 call. = FALSE)
        v
    }
    status <- args[[k]]
    if (is.logical(status)) status <- as.integer(status)
    if (!is.numeric(status) || any(!is.na(status) & status != 0 & status != 1)) {
        bad <- if (is.numeric(status)) which(!is.na(status) & status != 0 & status != 1)[1L]
        stop(gettextf("'%s' must be 0 (censored) or 1 (event)%s", labels[k],
                      if (is.null(bad)) paste(", not", describe_value(status))
                      else sprintf(", but observation %d is %s", bad, format(status[bad]))),
             call. = FALSE)
    }
    stop_time <- as_time(args[[k - 1L]], labels[k - 1L])
    out <- if (k == 2L) cbind(time = stop_time, status = as.double(status))
    else {
        start <- as_time(args[[1L]], labels[1L])
        bad <- which(!is.na(start) & !is.na(stop_time) & start >= stop_time)
        if (length(bad))
            stop(gettextf("'%s' must be less than '%s' on every row, but observation %d is (%s, %s]%s",
                          labels[1L], labels[2L], bad[1L], format(start[bad[1L]]),
                          format(stop_time[bad[1L]]),
                          if (length(bad) == sum(!is.na(start) & !is.na(stop_time)))
                              "; the order is follow_up(start, stop, status)" else ""),
                 call. = FALSE)
        if (!is.null(id))
            check_no_overlap(start, stop_time, id)
        cbind(start = start, stop = stop_time, status = as.double(status))
    }
    structure(out, time_scale = scale, class = "follow_up")
}

# The intervals of one id must follow each other without overlapping.
check_no_overlap <- function(start, stop, id)
{
    if (length(id) != length(stop) || anyNA(id))
        stop(gettextf("'id' must have one value per observation (%d) and no missing values",
                      length(stop)), call. = FALSE)
    o <- order(id, start, method = "radix")
    same <- id[o][-1L] == id[o][-length(o)]
    clash <- which(same & start[o][-1L] < stop[o][-length(o)])
    if (length(clash)) {
        a <- o[clash[1L]]
        b <- o[clash[1L] + 1L]
        stop(gettextf("the intervals of one id must not overlap, but observations %d (%s, %s] and %d (%s, %s] of id %s do",
                      a, format(start[a]), format(stop[a]), b, format(start[b]),
                      format(stop[b]), format(id[a])), call. = FALSE)
    }
    invisible()
}

`[.follow_up` <- function(x, i, j, drop = FALSE)
{
    scale <- attr(x, "time_scale")
    y <- unclass(x)
    attr(y, "time_scale") <- NULL
    if (!missing(j))
        return(if (missing(i)) y[, j, drop = drop] else y[i, j, drop = drop])
    y <- if (missing(i)) y else y[i, , drop = FALSE]
    structure(y, time_scale = scale, class = "follow_up")
}

as.character.follow_up <- function(x, ...)
{
    v <- unclass(x)
    scale <- attr(x, "time_scale")
    show <- if (identical(scale$class, "Date"))
        function(t) format(structure(t, class = "Date"))
    else format
    mark <- ifelse(is.na(v[, ncol(v)]), "?", ifelse(v[, ncol(v)] == 1, "", "+"))
    if (ncol(v) == 2L) paste0(show(v[, 1L]), mark)
    else paste0("(", show(v[, 1L]), ", ", show(v[, 2L]), mark, "]")
}

format.follow_up <- function(x, ...) as.character.follow_up(x)

print.follow_up <- function(x, ...)
{
    scale <- attr(x, "time_scale")
    if (!is.null(scale))
        cat(sprintf("times in %s (%s)\n", scale$units, scale$class))
    print(as.character.follow_up(x), quote = FALSE)
    invisible(x)
}

