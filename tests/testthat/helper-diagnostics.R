# Small data with many tied times, two strata, case weights and an offset.
diag_fixture <- function(n = 40, seed = 11)
{
    set.seed(seed)
    data.frame(time = sample(1:8, n, replace = TRUE),
               status = rbinom(n, 1, 0.7),
               x1 = rnorm(n),
               x2 = rbinom(n, 1, 0.4),
               g = rep(c("a", "b"), length.out = n),
               w = round(runif(n, 0.5, 2), 2),
               off = rnorm(n, 0, 0.3))
}

# Martingale, score and Schoenfeld residuals by explicit risk sets: every
# event time of every stratum, every Efron step, every row at risk.
brute_residuals <- function(x, time, status, strata, weights, offset, beta, ties)
{
    n <- length(time)
    k <- ncol(x)
    risk <- exp(drop(x %*% beta) + offset)
    mart <- as.double(status)
    score <- matrix(0, n, k)
    sch <- matrix(0, n, k)
    for (s in unique(strata)) {
        for (t in sort(unique(time[strata == s & status == 1]))) {
            R <- which(strata == s & time >= t)
            D <- which(strata == s & time == t & status == 1)
            nd <- length(D)
            nsteps <- if (ties == "efron") nd else 1L
            for (m in seq_len(nsteps)) {
                tied_share <- if (ties == "efron") m / nd else 1
                cfrac <- ifelse(R %in% D, tied_share, 1)
                a <- cfrac * weights[R] * risk[R]
                xbar <- colSums(a * x[R, , drop = FALSE]) / sum(a)
                dh <- (sum(weights[D]) / nsteps) / sum(a)
                for (i in seq_along(R)) {
                    j <- R[i]
                    mart[j] <- mart[j] - risk[j] * cfrac[i] * dh
                    score[j, ] <- score[j, ] - risk[j] * cfrac[i] * dh * (x[j, ] - xbar)
                }
                for (j in D) {
                    score[j, ] <- score[j, ] + (x[j, ] - xbar) / nsteps
                    sch[j, ] <- sch[j, ] + (x[j, ] - xbar) / nsteps
                }
            }
        }
    }
    ev <- which(status == 1 & weights > 0)
    ev <- ev[order(time[ev], strata[ev], ev)]
    list(martingale = mart, score = score, schoenfeld = sch[ev, , drop = FALSE],
         event_rows = ev)
}

# Harrell's concordance by enumerating every pair.
brute_concordance <- function(time, status, strata, weights, lp)
{
    n <- length(time)
    num <- den <- 0
    conc <- disc <- tied <- 0
    for (i in seq_len(n)) {
        if (status[i] != 1)
            next
        for (j in seq_len(n)) {
            if (j == i || strata[j] != strata[i])
                next
            if (!(time[j] > time[i] || (time[j] == time[i] && status[j] == 0)))
                next
            pw <- weights[i] * weights[j]
            if (lp[i] > lp[j]) conc <- conc + pw
            else if (lp[i] < lp[j]) disc <- disc + pw
            else tied <- tied + pw
        }
    }
    c(concordance = (conc + tied / 2) / (conc + disc + tied), concordant = conc,
      discordant = disc, tied = tied)
}

# Score test, at beta, for adding the covariates times g(time) to the model:
# score and information of the extended model by explicit risk sets.
brute_ph_score_test <- function(x, time, status, strata, weights, beta, ties, gfun)
{
    k <- ncol(x)
    risk <- exp(drop(x %*% beta))
    u <- numeric(k)
    info <- matrix(0, 2 * k, 2 * k)
    for (s in unique(strata)) {
        for (t in sort(unique(time[strata == s & status == 1]))) {
            R <- which(strata == s & time >= t)
            D <- which(strata == s & time == t & status == 1)
            nd <- length(D)
            nsteps <- if (ties == "efron") nd else 1L
            z <- cbind(x[R, , drop = FALSE], x[R, , drop = FALSE] * gfun(t))
            for (m in seq_len(nsteps)) {
                cfrac <- ifelse(R %in% D, if (ties == "efron") m / nd else 1, 1)
                a <- cfrac * weights[R] * risk[R]
                zbar <- colSums(a * z) / sum(a)
                zc <- z - rep(zbar, each = length(R))
                wstep <- sum(weights[D]) / nsteps
                info <- info + wstep * crossprod(zc * a, zc) / sum(a)
                u <- u - wstep * zbar[k + seq_len(k)]
            }
            u <- u + colSums(weights[D] * x[D, , drop = FALSE] * gfun(t))
        }
    }
    tt <- k + seq_len(k)
    bb <- seq_len(k)
    m <- info[tt, tt] - info[tt, bb] %*% solve(info[bb, bb], info[bb, tt])
    list(single = u^2 / diag(m), global = drop(crossprod(u, solve(m, u))), u = u, m = m)
}
