# The screen before the drift search may only skip it when the exact criterion
# finds no suspect: over columns of many scales and coefficients on both sides
# of its thresholds, it must never clear a case with a suspect.
test_that("the drift screen never clears a coefficient the exact criterion suspects", {
    set.seed(21)
    n <- 200
    x <- cbind(rnorm(n), runif(n) * 1e3, rbinom(n, 1, 0.3), rnorm(n, 1e4), rep(2, n))
    w <- runif(n)
    means <- colSums(x * w) / sum(w)
    keep <- seq_len(ncol(x))
    spread <- Noralix:::column_spread(x, keep, w, means)
    extremes <- c(min(x), max(x))
    cleared <- 0L
    missed <- 0L
    for (trial in 1:400) {
        beta <- (3.5 / pmax(spread, 1e-3)) * runif(ncol(x), -1.2, 1.2) * rbinom(ncol(x), 1, 0.8)
        v <- (runif(ncol(x)) * 2 * abs(beta))^2 * rbinom(ncol(x), 1, 0.95)
        effect <- abs(beta) * spread
        suspect <- beta != 0 & is.finite(spread) & spread > 0 &
            (!(v > 0) | (effect > 0.5 & abs(beta) < sqrt(pmax(v, 0))) | effect > 3)
        for (ext in list(NULL, extremes)) {
            screened <- Noralix:::might_drift(beta, v, x, keep, means, ext)
            missed <- missed + (any(suspect) && !screened)
            cleared <- cleared + !screened
        }
    }
    expect_identical(missed, 0L)
    # the screen must also clear cases, or it saves nothing
    expect_gt(cleared, 0L)
})
