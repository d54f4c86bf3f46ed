# Kaplan-Meier curves and log-rank sums of (start, stop] rows: a row is at
# risk at t when start < t <= stop, so a subject that enters late (left
# truncation) counts only from its entry, and a subject split into several
# rows counts once at every time.

# Weighted numbers of rows at risk (start < t <= stop) at the times t. At
# the earliest start, where the follow-up begins, the rows that begin there
# count: a table at time 0 of rows all followed from 0 shows every row, as
# for right-censored data.
interval_at_risk <- function(start, stop, w, times)
{
    if (!length(stop))
        return(numeric(length(times)))
    exact <- all(w == round(w)) && sum(w) < 2^53
    staying <- rev(cumsum(rev(w[order(stop)])))
    entered <- rev(cumsum(rev(w[order(start)])))
    # rows with stop >= t, and with start >= t (which have not entered)
    later_stop <- c(staying, 0)[findInterval(times, sort(stop), left.open = TRUE) + 1L]
    later_start <- c(entered, 0)[findInterval(times, sort(start), left.open = TRUE) + 1L]
    out <- later_stop - later_start
    if (!exact)
        for (j in which(later_stop > 1024 * out))
            out[j] <- sum(w[start < times[j] & stop >= times[j]])
    origin <- min(start)
    at_origin <- times == origin
    if (any(at_origin))
        out[at_origin] <- sum(w[start == origin])
    out
}

# The first time after the earliest entry of each curve at which nobody is
# at risk while rows enter later: (start, stop] rows whose union has a gap.
# The hazard inside a gap is not observed, so the product-limit estimate
# is undefined from there on; NA where the rows leave no gap.
interval_gaps <- function(start, stop, code, nc)
{
    out <- matrix(NA_real_, nc, 2L, dimnames = list(NULL, c("from", "to")))
    o <- order(code, start, method = "radix")
    for (j in seq_len(nc)) {
        rows <- o[code[o] == j]
        if (length(rows) < 2L)
            next
        reach <- cummax(stop[rows])
        gap <- which(start[rows][-1L] > reach[-length(rows)])
        if (length(gap))
            out[j, ] <- c(reach[gap[1L]], start[rows][gap[1L] + 1L])
    }
    out
}

# The pieces of the Kaplan-Meier curves of (start, stop] rows, each curve
# stopped at its first gap (with a warning that says so), and the end of
# each curve's follow-up.
km_interval_pieces <- function(g)
{
    labels <- levels(g$group)
    nc <- length(labels)
    code <- as.integer(g$group)
    pieces <- curve_sums(risk_set_design(g$time, g$status, g$group, g$weights,
                                         start = g$start), NULL)
    pieces$nstrata <- nc
    ends <- as.vector(tapply(g$time, factor(code, seq_len(nc)), max))
    # rows of weight zero hold no one at risk
    held <- if (is.null(g$weights)) seq_along(code) else which(g$weights > 0)
    gaps <- interval_gaps(g$start[held], g$time[held], code[held], nc)
    cut <- which(!is.na(gaps[, "from"]))
    if (length(cut)) {
        where <- vapply(cut, function(j) {
            later <- sum(pieces$strata == j & pieces$time > gaps[j, "from"])
            sprintf("nobody is at risk in (%s, %s]%s: the curve stops at %s%s",
                    format(gaps[j, "from"]), format(gaps[j, "to"]),
                    if (nc == 1L) "" else sprintf(" in curve '%s'", labels[j]),
                    format(gaps[j, "from"]),
                    if (later) sprintf(", leaving out %d later event time%s", later,
                                       if (later == 1L) "" else "s") else "")
        }, "")
        warning(paste0(paste(where, collapse = "; "),
                       ". The estimate after a time when nobody is at risk is undefined; for the survival conditional on being at risk after the gap, estimate it from the rows that end after it"),
                call. = FALSE)
        ends[cut] <- gaps[cut, "from"]
        keep <- !(pieces$strata %in% cut & pieces$time > ends[pieces$strata])
        pieces <- keep_event_times(pieces, keep)
    }
    list(pieces = pieces, ends = ends, gaps = gaps[, "from"])
}

keep_event_times <- function(pieces, keep)
{
    for (f in c("strata", "time", "wt.risk", "wt.event"))
        pieces[[f]] <- pieces[[f]][keep]
    count <- tabulate(pieces$strata, pieces$nstrata)
    elast <- cumsum(count)
    efirst <- elast - count + 1L
    efirst[count == 0L] <- 1L
    elast[count == 0L] <- 0L
    pieces$stratum_events <- cbind(first = efirst, last = elast)
    pieces
}
