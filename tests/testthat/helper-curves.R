# Brute-force references for the survival-curve tests: every risk set is formed
# explicitly from the raw (uncentred) data, one event time at a time.

# A small data set with ties, censoring inside tied times, case weights and two
# strata; longer than 16 rows.
curve_data <- function(n = 30, seed = 11)
{
    set.seed(seed)
    data.frame(time = sample(1:9, n, replace = TRUE),
               status = rbinom(n, 1, 0.7),
               x1 = round(rnorm(n), 2),
               x2 = rbinom(n, 1, 0.4),
               w = round(runif(n, 0.5, 2), 2),
               g = rep(c("a", "b"), length.out = n))
}

# Increments of the baseline cumulative hazard at x = 0, of the variance term
# sum(weight / S0^2) and of xbar dH, per event time, for one stratum. The
# curves of both tie methods share a time's event weight out over its whole
# risk set in proportion to risk, so that the expected counts add up to the
# events; only the coefficients 'beta' differ.
brute_steps <- function(time, status, x, w, beta)
{
    x <- as.matrix(x)
    r <- w * exp(drop(x %*% beta))
    out <- list()
    for (t in sort(unique(time[status == 1]))) {
        at_risk <- time >= t
        dead <- time == t & status == 1
        W <- sum(w[dead])
        s0 <- sum(r[at_risk])
        s1 <- colSums(r[at_risk] * x[at_risk, , drop = FALSE])
        out[[length(out) + 1L]] <- list(time = t, dH = W / s0, v = W / s0^2, xbar = s1 / s0)
    }
    out
}

# Cumulative hazard and its standard error for profile z at time t, from the
# textbook formula over the brute-force steps.
brute_curve <- function(steps, z, beta, V, t)
{
    risk <- exp(sum(z * beta))
    H <- 0
    v1 <- 0
    dz <- numeric(length(z))
    for (s in steps) {
        if (s$time > t)
            break
        H <- H + s$dH
        v1 <- v1 + s$v
        dz <- dz + (z - s$xbar) * s$dH
    }
    c(cumhaz = risk * H, se = risk * sqrt(v1 + drop(t(dz) %*% V %*% dz)))
}

# Calls of one kind in the display list of the current device.
recorded_calls <- function(name)
{
    dl <- grDevices::recordPlot()[[1L]]
    hits <- Filter(function(e) identical(e[[2L]][[1L]]$name, name), dl)
    lapply(hits, function(e) as.list(e[[2L]])[-1L])
}

with_null_device <- function(code)
{
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    grDevices::dev.control("enable")
    force(code)
}
