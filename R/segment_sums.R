# Cumulative sums of v restarting at every range first[s]..last[s] (from the
# end of each range backwards with reverse = TRUE); elements outside the
# ranges are left as they are. A range of some length is summed by cumsum()
# as a whole, exactly as on its own. Many short ranges (many small strata)
# would cost an R call each, so those are summed together instead, one
# position within the range at a time: left to right in double precision,
# where cumsum() carries extended precision, so such sums may differ from it
# in the last bits.
segment_cumsum <- function(v, first, last, reverse = FALSE)
{
    len <- last - first + 1L
    for (s in which(len > short_range)) {
        i <- if (reverse) last[s]:first[s] else first[s]:last[s]
        v[i] <- cumsum(v[i])
    }
    short <- which(len > 1L & len <= short_range)
    if (length(short)) {
        step <- if (reverse) -1L else 1L
        at <- if (reverse) last[short] else first[short]
        left <- len[short] - 1L
        while (length(at)) {
            at <- at + step
            v[at] <- v[at - step] + v[at]
            left <- left - 1L
            more <- left > 0L
            at <- at[more]
            left <- left[more]
        }
    }
    v
}

# Ranges up to this length are summed together across ranges.
short_range <- 32L
