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

# The fit runs on the weights divided by weight_scale(); a few weights far
# above the rest then stay far above 1. An event of such a weight outweighs
# the other events beyond what the sums of the iteration can carry: it stops
# at a point where the score is not zero, or returns a wrong maximum, once a
# scaled weight passes about a third of the exponent range (found on fits
# with a single heavy observation). Weights far below the rest only shrink
# towards zero, which is harmless. Checked before anything else, so that no
# later message blames 'init' or the covariates for the weights. Gives
# weight_scale(weights), which the fit goes on with.
check_weight_spread <- function(weights)
{
    scale <- weight_scale(weights)
    if (is.null(weights))
        return(invisible(scale))
    positive <- weights[weights > 0]
    if (!length(positive))
        return(invisible(scale))
    top <- max(positive)
    span <- log2(top) - log2(scale)
    if (span > 340)
        stop(gettextf("'weights' are too uneven to fit: the largest, %s (observation %d), is about 1e%d times the typical weight (their geometric mean, about %s), beyond the ratio of about 1e102 that the sums of the fit can carry in double precision; give the observations less extreme weights",
                      format(top, digits = 3), which(weights == top)[1L],
                      as.integer(floor(span * log10(2))),
                      format(2^mean(log2(positive)), digits = 3)), call. = FALSE)
    invisible(scale)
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
