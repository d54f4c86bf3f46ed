# Slow, literal references for the tests. Every risk set is formed anew from
# its definition at each event time: the rows of the stratum with
# start < t <= stop (right-censored rows start at -Inf). No running sums, no
# reuse between event times, no sorting that matters and nothing from the
# package, so that none of it can share a fault with the code it checks.

# The data of a reference computation: time (the stop time), status (0 is
# censored, anything else an event), x (an n x p matrix, p may be 0), strata
# (any labels), weights, offset and start, in any row order.
cox_data <- function(time, status, x = NULL, strata = NULL, weights = NULL, offset = NULL,
                     start = NULL)
{
    n <- length(time)
    x <- if (is.null(x)) matrix(0, n, 0)
         else if (is.null(dim(x))) matrix(as.double(x), n)
         else as.matrix(x)
    storage.mode(x) <- "double"
    list(time = as.double(time), status = as.integer(status), x = x,
         strata = if (is.null(strata)) rep(1L, n) else strata,
         weights = if (is.null(weights)) rep(1, n) else as.double(weights),
         offset = if (is.null(offset)) rep(0, n) else as.double(offset),
         start = if (is.null(start)) rep(-Inf, n) else as.double(start))
}

oracle_eta <- function(beta, d)
{
    if (ncol(d$x) > 0) d$offset + drop(d$x %*% beta) else d$offset
}

oracle_start <- function(d) if (is.null(d$start)) rep(-Inf, length(d$time)) else d$start

# The steps of the partial likelihood at beta: one per event time of each
# stratum, and for Efron one per tied event, in which the events of the time
# count with shares 1, (d - 1) / d, ..., 1 / d of their risk. Each step has
# its risk set 'rows', its events, the step's event weight, the log of its
# denominator, and 'e', each row's weighted share of the denominator per unit
# of case weight (so w * e sums to 1). 'stable' takes the largest linear
# predictor of the risk set out of exp() before summing.
oracle_steps <- function(beta, d, ties = "efron", stable = FALSE)
{
    eta <- oracle_eta(beta, d)
    start <- oracle_start(d)
    event <- d$status != 0
    steps <- list()
    for (s in unique(d$strata)) {
        here <- d$strata == s
        for (t in sort(unique(d$time[here & event]))) {
            rows <- which(here & start < t & d$time >= t)
            dead <- which(here & event & d$time == t)
            k <- if (ties == "efron") length(dead) else 1L
            top <- if (stable) max(eta[rows]) else 0
            for (m in seq_len(k) - 1L) {
                share <- ifelse(rows %in% dead, 1 - m / k, 1)
                a <- share * exp(eta[rows] - top)
                den <- sum(d$weights[rows] * a)
                steps[[length(steps) + 1L]] <- list(
                    stratum = s, time = t, rows = rows, events = dead, k = k,
                    weight = sum(d$weights[dead]) / k, logden = log(den) + top, e = a / den)
            }
        }
    }
    steps
}

# Weighted mean of the covariates z (rows of the risk set) in a step.
oracle_mean <- function(step, d, z = d$x[step$rows, , drop = FALSE])
{
    colSums(d$weights[step$rows] * step$e * z)
}

oracle_loglik <- function(beta, d, ties = "efron", stable = FALSE)
{
    eta <- oracle_eta(beta, d)
    event <- d$status != 0
    total <- sum(d$weights[event] * eta[event])
    for (st in oracle_steps(beta, d, ties, stable))
        total <- total - st$weight * st$logden
    total
}

# Log partial likelihood, score and information at beta.
oracle_cox <- function(beta, d, ties = "efron")
{
    p <- ncol(d$x)
    event <- d$status != 0
    score <- colSums(d$weights[event] * d$x[event, , drop = FALSE])
    info <- matrix(0, p, p)
    for (st in oracle_steps(beta, d, ties)) {
        z <- d$x[st$rows, , drop = FALSE]
        xbar <- oracle_mean(st, d, z)
        score <- score - st$weight * xbar
        info <- info + st$weight * (crossprod(z * (d$weights[st$rows] * st$e), z) -
                                        tcrossprod(xbar))
    }
    list(loglik = oracle_loglik(beta, d, ties), score = unname(score), info = unname(info))
}

# Martingale, score and Schoenfeld residuals at beta. Every step takes its
# event weight from the rows at risk in proportion to their share, and
# every event's covariates, less the step's mean, count 1 / k from each of
# the k steps of its time. The Schoenfeld rows are the events of positive
# weight, by time, then stratum, then row.
oracle_residuals <- function(beta, d, ties = "efron")
{
    n <- length(d$time)
    p <- ncol(d$x)
    mart <- as.double(d$status != 0)
    score <- matrix(0, n, p)
    sch <- matrix(0, n, p)
    for (st in oracle_steps(beta, d, ties)) {
        xbar <- oracle_mean(st, d)
        for (i in seq_along(st$rows)) {
            j <- st$rows[i]
            mart[j] <- mart[j] - st$weight * st$e[i]
            score[j, ] <- score[j, ] - st$weight * st$e[i] * (d$x[j, ] - xbar)
        }
        for (j in st$events) {
            score[j, ] <- score[j, ] + (d$x[j, ] - xbar) / st$k
            sch[j, ] <- sch[j, ] + (d$x[j, ] - xbar) / st$k
        }
    }
    ev <- which(d$status != 0 & d$weights > 0)
    ev <- ev[order(d$time[ev], d$strata[ev], ev)]
    list(martingale = mart, score = score, schoenfeld = sch[ev, , drop = FALSE],
         event_rows = ev)
}

# The baseline hazard at x = 0 per event time, for either tie method: the
# event weight of a time shared over its whole risk set in proportion to
# risk. Each step gives the increment dH, the variance term sum(w) / S0^2,
# the risk-weighted covariate mean and the numbers at risk and of events.
oracle_hazard <- function(beta, d)
{
    lapply(oracle_steps(beta, d, "breslow"), function(st) {
        s0 <- exp(st$logden)
        list(stratum = st$stratum, time = st$time, dH = st$weight / s0,
             v = st$weight / s0^2, xbar = oracle_mean(st, d),
             n.risk = length(st$rows), n.event = length(st$events))
    })
}

# Cumulative hazard at time t, and its standard error with the coefficients'
# variance V, of profile z over the hazard steps of one stratum.
oracle_curve <- function(steps, z, beta, V, t)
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

# Score test at beta for adding the covariates times gfun(time): the score
# and information of the extended model, whose added columns take their
# value at each event time.
oracle_ph_test <- function(beta, d, ties, gfun)
{
    k <- ncol(d$x)
    event <- which(d$status != 0)
    g <- vapply(d$time[event], gfun, numeric(1))
    u <- colSums(d$weights[event] * g * d$x[event, , drop = FALSE])
    info <- matrix(0, 2 * k, 2 * k)
    for (st in oracle_steps(beta, d, ties)) {
        z <- cbind(d$x[st$rows, , drop = FALSE], d$x[st$rows, , drop = FALSE] * gfun(st$time))
        p <- d$weights[st$rows] * st$e
        zbar <- colSums(p * z)
        zc <- z - rep(zbar, each = length(st$rows))
        info <- info + st$weight * crossprod(zc * p, zc)
        u <- u - st$weight * zbar[k + seq_len(k)]
    }
    tt <- k + seq_len(k)
    bb <- seq_len(k)
    m <- info[tt, tt] - info[tt, bb] %*% solve(info[bb, bb], info[bb, tt])
    list(single = u^2 / diag(m), global = drop(crossprod(u, solve(m, u))), u = u, m = m)
}

# Harrell's concordance of predictor lp, pair by pair: an event i and a row j
# of its stratum at risk at i's time that is not itself an event then. The
# pair weighs w_i w_j and is concordant when lp_i > lp_j; a tie on lp counts
# one half. The standard error is the infinitesimal jackknife of the index.
oracle_concordance <- function(lp, d)
{
    n <- length(d$time)
    w <- d$weights
    start <- oracle_start(d)
    num <- den <- numeric(n)
    conc <- disc <- tied <- 0
    for (i in which(d$status != 0)) {
        for (j in seq_len(n)) {
            if (d$strata[j] != d$strata[i] || !(start[j] < d$time[i] && d$time[j] >= d$time[i]))
                next
            if (d$time[j] == d$time[i] && d$status[j] != 0)
                next
            pw <- w[i] * w[j]
            score <- if (lp[i] > lp[j]) 1 else if (lp[i] == lp[j]) 0.5 else 0
            if (lp[i] > lp[j]) conc <- conc + pw
            else if (lp[i] < lp[j]) disc <- disc + pw
            else tied <- tied + pw
            num[i] <- num[i] + w[j] * score
            num[j] <- num[j] + w[i] * score
            den[i] <- den[i] + w[j]
            den[j] <- den[j] + w[i]
        }
    }
    comp <- conc + disc + tied
    cindex <- (conc + tied / 2) / comp
    list(concordance = cindex, std.err = sqrt(sum((w * (num - cindex * den) / comp)^2)),
         counts = c(concordant = conc, discordant = disc, tied = tied, comparable = comp))
}

# Kaplan-Meier estimate with Greenwood's variance, as the product over the
# event times of one group.
oracle_km <- function(time, status, w = rep(1, length(time)))
{
    et <- sort(unique(time[status == 1]))
    n <- vapply(et, function(t) sum(w[time >= t]), 0)
    d <- vapply(et, function(t) sum(w[time == t & status == 1]), 0)
    surv <- g <- numeric(length(et))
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
# The Fleming-Harrington weights come from the pooled product-limit estimate
# just before each time. With 'start', rows are (start, time] intervals, at
# risk at t when start < t <= time.
oracle_logrank <- function(time, status, group, strata = rep(1, length(time)),
                           w = rep(1, length(time)), rho = 0, gamma = 0,
                           start = rep(-Inf, length(time)))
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
            at <- ins & start < t & t <= time
            dies <- at & time == t & status == 1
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

# Central differences of f at beta; 'richardson' refines each by one
# Richardson step, so that a fairly large step keeps the rounding error small.
numeric_gradient <- function(f, beta, h = 1e-5, richardson = FALSE)
{
    p <- length(beta)
    one <- function(j, h) {
        e <- replace(numeric(p), j, h)
        (f(beta + e) - f(beta - e)) / (2 * h)
    }
    vapply(seq_len(p), function(j)
        if (richardson) (4 * one(j, h / 2) - one(j, h)) / 3 else one(j, h), numeric(1))
}

numeric_hessian <- function(f, beta, h = 1e-4)
{
    g <- function(b) numeric_gradient(f, b, h)
    k <- length(beta)
    hess <- matrix(0, k, k)
    for (j in seq_len(k)) {
        e <- replace(numeric(k), j, h)
        hess[, j] <- (g(beta + e) - g(beta - e)) / (2 * h)
    }
    (hess + t(hess)) / 2
}
