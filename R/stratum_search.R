# For each query (stratum position qs, value qt), how many of the entries of
# its stratum are at most qt (below qt with strict = TRUE), as findInterval()
# would count them within that stratum: 'es' are the stratum positions of the
# entries, 'et' their values, sorted by stratum and then value. One ordering
# of entries and queries together instead of a search per stratum. A query
# with a missing stratum counts 0, one with a missing value NA.
count_in_stratum <- function(es, et, qs, qt, strict = FALSE)
{
    ne <- length(es)
    nq <- length(qs)
    if (nq == 0L)
        return(integer(0))
    # entries before queries of the same value count them; after, they do not
    side <- if (strict) c(rep.int(1L, ne), integer(nq)) else c(integer(ne), rep.int(1L, nq))
    o <- order(c(es, qs), c(et, qt), side, method = "radix")
    is_entry <- o <= ne
    seen <- cumsum(is_entry)
    query <- !is_entry
    count <- integer(nq)
    count[o[query] - ne] <- seen[query]
    before <- c(0L, cumsum(tabulate(es, nbins = max(c(es, qs), 0L, na.rm = TRUE))))
    count <- count - before[pmax(qs, 1L)]
    count[is.na(qt)] <- NA_integer_
    count[is.na(qs)] <- 0L
    count
}
