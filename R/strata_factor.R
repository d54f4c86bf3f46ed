# factor(x) for the strata, without its string matching where the values
# allow: a factor keeps its used levels in their order and an integer vector
# gets its sorted distinct values, as factor() gives them (distinct integers
# have distinct labels). With many strata the strings cost more than the fit.
# Anything else goes to factor().
strata_factor <- function(x)
{
    if (is.factor(x) && !is.null(attr(x, "levels")) && length(attributes(x)) <= 3L) {
        lev <- levels(x)
        codes <- unclass(x)
        attributes(codes) <- NULL
        used <- tabulate(codes, length(lev)) > 0L
        if (!all(used)) {
            codes <- cumsum(used)[codes]
            lev <- lev[used]
        }
    } else if (is.integer(x) && is.null(attributes(x))) {
        u <- sort(unique(x))
        codes <- match(x, u)
        lev <- as.character(u)
    } else {
        return(factor(x))
    }
    if (!is.null(names(x)))
        names(codes) <- names(x)
    levels(codes) <- lev
    class(codes) <- c(if (is.ordered(x)) "ordered", "factor")
    codes
}
