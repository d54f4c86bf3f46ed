# The terms of a fit as groups of its estimated coefficients: the label of
# each term with at least one estimated coefficient, and for each estimated
# coefficient the position of its term among those labels. A fit without a
# formula has one term per coefficient.
coefficient_terms <- function(fit)
{
    keep <- !is.na(fit$coefficients)
    if (is.null(fit$terms) || is.null(fit$assign)) {
        nm <- names(fit$coefficients)[keep]
        return(list(labels = nm, group = seq_along(nm)))
    }
    a <- fit$assign[keep]
    used <- sort(unique(a))
    list(labels = attr(fit$terms, "term.labels")[used], group = match(a, used))
}

# Replaces the one-column tests of 'tab' by one test per term: the score
# vector 'u' of the term's columns against its block of the variance 'm'.
# A term of one column keeps its row as it was, renamed after the term.
pool_term_tests <- function(tab, u, m, groups)
{
    out <- matrix(NA_real_, length(groups$labels), 3L,
                  dimnames = list(groups$labels, colnames(tab)))
    for (i in seq_along(groups$labels)) {
        cols <- which(groups$group == i)
        if (length(cols) == 1L) {
            out[i, ] <- tab[cols, ]
            next
        }
        stat <- tryCatch(drop(crossprod(u[cols], solve(m[cols, cols], u[cols]))),
                         error = function(e) NA_real_)
        out[i, ] <- c(stat, length(cols), pchisq(stat, length(cols), lower.tail = FALSE))
    }
    out
}
