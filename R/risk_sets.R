# The risk sets of a fit's data, which every diagnostic, curve and test is
# built from. risk_set_table() gives one row per event group (a distinct
# event time within a stratum), sorted by stratum code and then time:
#   time, stratum  the group's time and stratum code
#   count          its number of event rows, n_risk the rows at risk
#   evw            its event weight
#   E0, N0         the risk totals (weight times risk score) of its events
#                  and of the rest of its risk set
#   B, A           the same totals of each centred covariate column times
#                  the risk (one column per covariate)
#   E2, N2         with squares = TRUE, of the products of every pair of
#                  columns i >= j, packed as column (i - 1) i / 2 + j
# and of the rows sorted by stratum and time: their times (sorted_time), the
# range of each stratum (stratum_rows) and its code (stratum_codes); for
# right-censored rows with rows = TRUE also each row's group (row_stop, see
# risk_set_rows()).
# With columns = FALSE right-censored rows skip the covariate sums (A and B
# have no columns).
#
# Right-censored data are summed here: the sums over a risk set are suffix
# sums restarting at every stratum, so that no stratum's totals leak into
# another's through cancellation, and the sums over a group's events are
# direct sums of its rows. (start, stop] risk sets come from the companion's
# walk, which removes rows as they leave and rebuilds its sums when
# cancellation would cost precision.
risk_set_table <- function(d, beta = NULL, ties = "breslow", squares = FALSE, columns = TRUE,
                           rows = FALSE)
{
    if (!is.null(d$start))
        return(interval_risk_table(d, if (is.null(beta)) d$coef else beta, ties, squares))
    n <- length(d$time)
    x <- d$x
    k <- if (is.null(x)) 0L else ncol(x)
    lp <- if (is.null(beta)) d$lp
          else if (k) drop(x %*% beta) - sum(d$means * beta) + d$offset
          else d$offset
    if (!columns)
        k <- 0L
    # the fit keeps the (stable) order by stratum and time it was fitted in
    ord <- d$sort_order
    if (is.null(ord) || length(ord) != n)
        ord <- order(d$strata, d$time, method = "radix")
    st <- d$strata[ord]
    tt <- d$time[ord]
    size <- tabulate(st, nbins = max(st, 1L))
    size <- size[size > 0L]
    send <- cumsum(size)
    sstart <- send - size + 1L
    row_stratum <- rep.int(seq_along(sstart), size)
    bstart <- c(TRUE, tt[seq.int(2L, length.out = n - 1L)] != tt[seq_len(n - 1L)])
    bstart[sstart] <- TRUE
    # Within a time, events come before censored rows, so that the rows after
    # a time's last event are exactly its risk set without those events: a
    # stable partition of each block of tied times, its events in their order
    # at its start and its censored rows in theirs after them.
    bfirst <- which(bstart)
    block <- cumsum(bstart)
    ev <- d$status[ord] != 0L
    bsize <- c(bfirst[-1L], n + 1L) - bfirst
    multi <- which(bsize > 1L)
    if (sum(bsize[multi]) > n / 2) {
        # mostly tied times: one stable sort by stratum, time and events
        # first gives the same order at less cost
        ord <- order(d$strata, d$time, d$status, decreasing = c(FALSE, FALSE, TRUE),
                     method = "radix")
        ev <- d$status[ord] != 0L
    } else if (length(multi)) {
        tied_at <- sequence(bsize[multi], bfirst[multi])
        e <- ev[tied_at]
        m <- length(tied_at)
        # positions within the tied rows: each block's first, the events of
        # its block up to each row, and the rows of its block before it
        size <- bsize[multi]
        local <- rep.int(seq_along(multi), size)
        bend <- cumsum(size)
        bbeg <- bend - size + 1L
        lfirst <- bbeg[local]
        seen <- cumsum(e)
        upto <- seen - c(0L, seen)[lfirst]
        nev <- (seen[bend] - c(0L, seen)[bbeg])[local]
        within <- seq_len(m) - lfirst
        at <- lfirst + (nev + within - upto) + e * (2L * upto - 1L - nev - within)
        # only an event after a censored row of its block moves anything
        if (any(at != seq_len(m))) {
            ord[tied_at[at]] <- ord[tied_at]
            ev[tied_at[at]] <- e
        }
    }
    er <- which(ev)
    eblock <- block[er]
    m <- length(er)
    gstart <- c(TRUE, eblock[seq.int(2L, length.out = m - 1L)] != eblock[seq_len(m - 1L)])
    gfirst <- er[gstart]
    glast <- er[c(gstart[seq.int(2L, length.out = m - 1L)], TRUE)]
    first <- which(gstart)
    count <- c(first[-1L], m + 1L) - first
    tied <- which(count > 1L)
    tied_rows <- er[sequence(count[tied], first[tied])]
    tied_group <- rep.int(tied, count[tied])
    ng <- length(gfirst)

    # Sums over a risk set run from the end of its stratum, so the values are
    # taken with the sorted rows reversed, where those sums are plain running
    # sums of each stratum's range; position p of the sorted rows is n + 1 - p
    # there. The rest of a group's risk set is the censored rows at its time
    # and all later rows of its stratum.
    back <- ord[n:1]
    flip <- function(p) n + 1L - p
    after <- glast + 1L
    inside <- after <= send[row_stratum[glast]]
    after <- flip(after[inside])
    rfirst <- flip(send)
    rlast <- flip(sstart)
    pick <- cumsum_picker(rfirst, rlast, after, n, row_stratum[glast][inside])
    rest_of <- function(v) {
        out <- numeric(ng)
        out[inside] <- pick(v)
        out
    }
    # the events of a group are summed in the order of the sorted rows
    gfirst_back <- flip(gfirst)
    tied_back <- flip(tied_rows)
    events_of <- function(v, tied_sums = NULL) {
        out <- v[gfirst_back]
        if (length(tied))
            out[tied] <- if (is.null(tied_sums)) rowsum(v[tied_back], tied_group, reorder = FALSE)[, 1L]
                         else tied_sums
        out
    }
    w <- d$weights[back]
    risk <- w * exp(lp[back])
    # the covariates one column at a time: no sorted copy of the model
    # matrix is held, but for the products of pairs; the tied events of every
    # column are summed in one grouping pass
    xc <- function(j) x[column_index(back, j, n)] - d$means[[j]]
    sorted <- if (squares) vector("list", k)
    A <- B <- matrix(0, ng, k)
    tied_values <- matrix(0, length(tied_back), k + 2L)
    tied_values[, 1L] <- risk[tied_back]
    tied_values[, 2L] <- w[tied_back]
    for (j in seq_len(k)) {
        xj <- xc(j)
        if (squares)
            sorted[[j]] <- xj
        xr <- xj * risk
        A[, j] <- rest_of(xr)
        B[, j] <- xr[gfirst_back]
        tied_values[, 2L + j] <- xr[tied_back]
    }
    tied_sums <- if (length(tied)) rowsum(tied_values, tied_group, reorder = FALSE)
    if (length(tied))
        B[tied, ] <- tied_sums[, 2L + seq_len(k)]
    N2 <- E2 <- NULL
    if (squares) {
        N2 <- E2 <- matrix(0, ng, k * (k + 1L) / 2)
        for (i in seq_len(k)) {
            xi <- sorted[[i]] * risk
            for (j in seq_len(i)) {
                v <- xi * sorted[[j]]
                at <- (i - 1L) * i / 2 + j
                N2[, at] <- rest_of(v)
                E2[, at] <- events_of(v)
            }
        }
    }
    row_stop <- NULL
    if (rows) {
        # each row's group at its time: the last one of its stratum not after it
        seen <- integer(block[n])
        seen[block[gfirst]] <- 1L
        seen <- cumsum(seen)
        before <- c(0L, cumsum(tabulate(row_stratum[gfirst], nbins = length(sstart))))
        at_row <- seen[block]
        at_row[at_row <= before[row_stratum]] <- 0L
        row_stop <- integer(n)
        row_stop[ord] <- at_row
    }
    list(time = tt[gfirst], stratum = st[gfirst], count = count,
         evw = events_of(w, tied_sums[, 2L]), E0 = events_of(risk, tied_sums[, 1L]),
         N0 = rest_of(risk),
         n_risk = send[row_stratum[gfirst]] - bfirst[block[gfirst]] + 1L,
         A = A, B = B, N2 = N2, E2 = E2,
         sorted_time = tt, stratum_rows = cbind(first = sstart, last = send),
         stratum_codes = st[sstart], row_stop = row_stop)
}

# The ranges of the table's groups of each stratum code in 'codes' (first
# 1 and last 0 for a stratum without events).
stratum_ranges <- function(tab, codes)
    count_ranges(tabulate(tab$stratum, nbins = max(codes, tab$stratum, 1L))[codes])

# The ranges of consecutive runs of the given sizes, an empty run as first
# 1 and last 0.
count_ranges <- function(size)
{
    last <- cumsum(size)
    first <- last - size + 1L
    first[size == 0L] <- 1L
    last[size == 0L] <- 0L
    cbind(first = first, last = last)
}

# Running sums over the groups of the table, restarting at every stratum.
stratum_cumsum <- function(v, tab)
{
    r <- stratum_ranges(tab, unique(tab$stratum))
    running_sum(v, r[, 1L], r[, 2L])
}

# The steps of the tie method at every group: Breslow's one step, or
# Efron's d steps for d tied events, the events counting at step m with the
# fraction f = m / d of their risk and the hazard increment of the step
# being the mean event weight over that step's total. A step's covariate
# mean is (A + f B) / total, so sums over the steps reduce to scalars per
# group times A and B:
#   h, h2     the hazard increment, and its share f that the events bear
# and with moments = TRUE
#   p0, p1    sums of 1 / total and f / total
#   q         sums of h f^l / total, l = 0, 1, 2 (a list)
# The steps of a group are summed in order, all sums in one grouping pass.
risk_set_steps <- function(tab, ties, moments = FALSE)
{
    nh <- length(tab$evw)
    nsteps <- if (ties == "efron") as.integer(tab$count) else rep.int(1L, nh)
    step <- rep.int(seq_len(nh), nsteps)
    frac <- sequence(nsteps) / nsteps[step]
    denom <- if (ties == "efron") tab$N0[step] + frac * tab$E0[step] else (tab$N0 + tab$E0)[step]
    hs <- (tab$evw / nsteps)[step] / denom
    terms <- if (moments)
                 cbind(hs, hs * frac, 1 / denom, frac / denom, hs / denom, hs * frac / denom,
                       hs * frac^2 / denom)
             else cbind(hs, hs * frac)
    sums <- if (length(step) == nh) terms else rowsum(terms, step, reorder = FALSE)
    out <- list(nsteps = nsteps, h = sums[, 1L], h2 = sums[, 2L])
    if (moments) {
        out$p0 <- sums[, 3L]
        out$p1 <- sums[, 4L]
        out$q <- list(sums[, 5L], sums[, 6L], sums[, 7L])
    }
    lapply(out, function(v) if (is.list(v)) lapply(v, unname) else unname(v))
}

# For each row of the data, the group of the table at its time (the last
# event time of its stratum not after it) and at its start, as positions in
# the table (0 before the stratum's first event time): a sum over the
# groups of the row's risk sets is the difference of a running sum taken at
# the two. For the event rows 'events' also their own group.
risk_set_rows <- function(d, tab, events = integer(0))
{
    if (!is.null(tab$row_stop)) {
        stop_at <- tab$row_stop
        start_at <- NULL
    } else {
        before <- c(0L, cumsum(tabulate(tab$stratum, nbins = max(d$strata, tab$stratum, 1L))))
        at <- function(time) {
            cnt <- count_in_stratum(tab$stratum, tab$time, d$strata, time)
            ifelse(cnt > 0L, before[d$strata] + cnt, 0L)
        }
        stop_at <- at(d$time)
        start_at <- if (!is.null(d$start)) at(d$start)
    }
    out <- list(stop = stop_at, start = start_at, events = events, own = stop_at[events])
    # without starts, one position per row in the running sums followed by
    # the same sums with the own group's term replaced, for the event rows
    if (is.null(start_at)) {
        pick <- stop_at + 1L
        pick[events] <- pick[events] + length(tab$time)
        out$pick <- pick
    }
    out
}

# The sum of the groups' v over each row's risk sets, with 'own' replacing v
# at an event row's own group (Efron's events bear their share of it).
over_risk_sets <- function(v, own, tab, pos)
{
    cv <- c(0, stratum_cumsum(v, tab))
    if (!is.null(pos$pick) && !is.null(own))
        return(c(cv, cv[-1L] + (own - v))[pos$pick])
    out <- cv[pos$stop + 1L]
    if (!is.null(pos$start))
        out <- out - cv[pos$start + 1L]
    if (!is.null(own))
        out[pos$events] <- out[pos$events] + (own - v)[pos$own]
    out
}

# Positions of rows 'rows' of column j in a matrix with n rows, as integers
# while they fit.
column_index <- function(rows, j, n)
{
    offset <- (j - 1) * n
    if (offset + n <= .Machine$integer.max) rows + as.integer(offset) else rows + offset
}

# The running sums restarting at each stratum's range first[s]..last[s];
# the non-empty ranges must tile v in order.
running_sum <- function(v, first, last)
{
    ranges <- which(last >= first)
    if (!length(ranges))
        return(v)
    # few long ranges: one cumsum() each, put together without a copy of v
    if (length(ranges) * short_range <= length(v))
        return(unlist(lapply(ranges, function(s) cumsum(v[first[s]:last[s]])),
                      use.names = FALSE))
    segment_cumsum(v, first[ranges], last[ranges])
}

# Cumulative sums of v restarting at every range first[s]..last[s];
# elements outside the ranges are left as they are. A range of some length
# is summed by cumsum() as a whole, exactly as on its own. Many short ranges
# (many small strata) would cost an R call each, so those are summed
# together instead, one position within the range at a time: left to right
# in double precision, where cumsum() carries extended precision, so such
# sums may differ from it in the last bits.
segment_cumsum <- function(v, first, last)
{
    len <- last - first + 1L
    for (s in which(len > short_range)) {
        i <- first[s]:last[s]
        v[i] <- cumsum(v[i])
    }
    short <- which(len > 1L & len <= short_range)
    if (length(short)) {
        at <- first[short]
        left <- len[short] - 1L
        while (length(at)) {
            at <- at + 1L
            v[at] <- v[at - 1L] + v[at]
            left <- left - 1L
            more <- left > 0L
            at <- at[more]
            left <- left[more]
        }
    }
    v
}

# A function of v giving segment_cumsum(v, first, last)[at] for positions
# 'at' inside the ranges, without writing the sums into the whole vector
# where the ranges are few and long; which positions fall in which range is
# worked out once for every v (or given as 'range_of', the range of each
# position).
cumsum_picker <- function(first, last, at, n, range_of = NULL)
{
    len <- last - first + 1L
    long <- which(len > short_range)
    if (length(long) == 1L && len[long] == n)
        return(function(v) cumsum(v)[at])
    if (!length(long) || length(long) > short_range)
        return(function(v) segment_cumsum(v, first, last)[at])
    if (is.null(range_of)) {
        o <- order(first)
        range_of <- o[findInterval(at, first[o])]
    }
    group <- match(range_of, long)
    count <- tabulate(group, length(long))
    ends <- cumsum(count)
    # positions already in the order of their long ranges need no sort
    by_range <- if (!is.unsorted(range_of)) which(!is.na(group))
                else order(group, method = "radix", na.last = NA)
    sel <- lapply(seq_along(long), function(i)
        by_range[seq.int(ends[i] - count[i] + 1L, length.out = count[i])])
    offset <- lapply(seq_along(long), function(i) at[sel[[i]]] - first[long[i]] + 1L)
    rest <- which(len[range_of] <= short_range)
    short <- which(len <= short_range)
    function(v) {
        out <- numeric(length(at))
        for (i in seq_along(long)) {
            s <- long[i]
            out[sel[[i]]] <- cumsum(v[first[s]:last[s]])[offset[[i]]]
        }
        if (length(rest))
            out[rest] <- segment_cumsum(v, first[short], last[short])[at[rest]]
        out
    }
}

# Ranges up to this length are summed together across ranges.
short_range <- 32L
