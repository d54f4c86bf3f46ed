# Independent references for the Kaplan-Meier estimate and the log-rank
# family, written as the textbook formulas over explicit risk sets, one
# event time at a time.

# The remission times in weeks of the Freireich et al. (1963) leukaemia
# trial, as printed in the survival textbooks: 21 patients on 6-MP (12
# censored) and 21 on placebo (none censored).
remission_data <- function()
{
    data.frame(time = c(6, 6, 6, 7, 10, 13, 16, 22, 23, 6, 9, 10, 11, 17, 19, 20, 25, 32, 32,
                        34, 35,
                        1, 1, 2, 2, 3, 4, 4, 5, 5, 8, 8, 8, 8, 11, 11, 12, 12, 15, 17, 22, 23),
               status = c(rep(1, 9), rep(0, 12), rep(1, 21)),
               group = rep(c("6-MP", "placebo"), each = 21))
}

# Tied, weighted, grouped and stratified data with censoring at event times.
km_sim_data <- function(n = 80, seed = 7)
{
    set.seed(seed)
    data.frame(time = round(stats::rexp(n, 0.2), 0) + 1,
               status = stats::rbinom(n, 1, 0.7),
               group = sample(c("a", "b", "c"), n, replace = TRUE),
               site = sample(c("x", "y"), n, replace = TRUE),
               w = stats::runif(n, 0.5, 2))
}

brute_km <- function(time, status, w = rep(1, length(time)))
{
    et <- sort(unique(time[status == 1]))
    n <- vapply(et, function(t) sum(w[time >= t]), 0)
    d <- vapply(et, function(t) sum(w[time == t & status == 1]), 0)
    surv <- s <- g <- numeric(length(et))
    s_now <- 1
    g_now <- 0
    for (i in seq_along(et)) {
        s_now <- s_now * (1 - d[i] / n[i])
        g_now <- g_now + d[i] / (n[i] * (n[i] - d[i]))
        surv[i] <- s_now
        g[i] <- g_now
    }
    list(time = et, n.risk = n, n.event = d, surv = surv, std.err = surv * sqrt(g),
         greenwood = g)
}

# The k-sample weighted log-rank statistic, summed over strata, from the
# k x 2 table of every event time: the chi-square on the first k - 1 groups.
brute_logrank <- function(time, status, group, strata = rep(1, length(time)),
                          w = rep(1, length(time)), rho = 0, gamma = 0)
{
    lev <- sort(unique(group))
    k <- length(lev)
    u <- o <- e <- numeric(k)
    v <- matrix(0, k, k)
    for (s in unique(strata)) {
        ins <- strata == s
        et <- sort(unique(time[ins & status == 1]))
        s_left <- 1
        for (t in et) {
            at <- ins & time >= t
            dies <- ins & time == t & status == 1
            n <- sum(w[at])
            d <- sum(w[dies])
            ng <- vapply(lev, function(l) sum(w[at & group == l]), 0, USE.NAMES = FALSE)
            dg <- vapply(lev, function(l) sum(w[dies & group == l]), 0, USE.NAMES = FALSE)
            wt <- s_left^rho * (1 - s_left)^gamma
            o <- o + dg
            e <- e + d * ng / n
            u <- u + wt * (dg - d * ng / n)
            if (n > 1)
                v <- v + wt^2 * d * (n - d) / (n - 1) * (diag(ng / n, k) - outer(ng, ng) / n^2)
            s_left <- s_left * (1 - d / n)
        }
    }
    keep <- seq_len(k - 1L)
    list(observed = o, expected = e, score = u, var = v,
         chisq = drop(u[keep] %*% solve(v[keep, keep, drop = FALSE], u[keep])))
}
