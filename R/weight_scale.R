# Weights are case weights: multiplying all of them by c leaves the
# coefficients as they are, divides the variance by c, and turns the log
# partial likelihood L into c * L - c * log(c) * D, D the weighted number of
# events (each event term has one weight in front and the log of a sum of
# weights inside). The native iteration stops on a relative change of L, and
# the term in log(c) would make it stop earlier or later on scaled weights;
# huge or tiny weights would also overflow or underflow its sums. The fit
# therefore runs on the weights divided by the power of two nearest to their
# geometric mean (exact, and 1 for weights around 1, which run as they are)
# and maps its results back to the caller's weights with these identities.
weight_scale <- function(weights)
{
    if (is.null(weights))
        return(1)
    positive <- weights[weights > 0]
    if (!length(positive))
        return(1)
    2^round(mean(log2(positive)))
}

# 'raw' is a native result on weights w / by, 'events' the weighted number
# of events on those weights. A value that leaves the range of double
# precision on the caller's scale stops the fit: it cannot be reported.
unscale_weights <- function(raw, by, events)
{
    if (by == 1)
        return(raw)
    raw$loglik <- by * raw$loglik - by * log(by) * events
    raw$sctest <- by * raw$sctest
    raw$imat <- raw$imat / by
    if (!all(is.finite(raw$loglik)) || !is.finite(raw$sctest))
        stop(gettextf("'weights' are too large: on weights of about %s the log partial likelihood is beyond the range of double precision; divide the weights by a constant: the coefficients stay the same",
                      format(signif(by, 2))), call. = FALSE)
    raw
}
