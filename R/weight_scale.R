# Weights are case weights: multiplying all of them by c leaves the
# coefficients as they are, divides the variance by c, and turns the log
# partial likelihood L into c * L - c * log(c) * D, D the weighted number of
# events (each event term has one weight in front and the log of a sum of
# weights inside). When the weights are so large or so small that the native
# sums would overflow or underflow, the fit runs on the weights divided by a
# power of two, which is exact, and maps its results back to the caller's
# weights with these identities.
weight_scale <- function(weights)
{
    if (is.null(weights))
        return(1)
    top <- max(weights)
    if (top == 0 || (is.finite(sum(weights)) && top >= 2^-64 && top <= 2^64))
        return(1)
    2^round(log2(top))
}

# 'raw' is a native result on weights w / c, 'events' the weighted number of
# events on those weights. A value that leaves the range of double precision
# on the caller's scale stops the fit: it cannot be reported.
unscale_weights <- function(raw, c, events)
{
    if (c == 1)
        return(raw)
    raw$loglik <- c * raw$loglik - c * log(c) * events
    raw$sctest <- c * raw$sctest
    raw$imat <- raw$imat / c
    if (!all(is.finite(raw$loglik)) || !is.finite(raw$sctest))
        stop(gettextf("'weights' are too large: on weights of about %s the log partial likelihood is beyond the range of double precision; divide the weights by a constant: the coefficients stay the same",
                      format(signif(c, 2))), call. = FALSE)
    raw
}
