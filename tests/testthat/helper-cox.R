# Log partial likelihood summed over explicit risk sets, one event time at a
# time: an independent check of the fitted values.
brute_loglik <- function(beta, x, time, status, strata = NULL, weights = NULL,
                         offset = NULL, ties = "efron")
{
    n <- length(time)
    x <- as.matrix(x)
    if (is.null(strata)) strata <- rep(1L, n)
    if (is.null(weights)) weights <- rep(1, n)
    if (is.null(offset)) offset <- rep(0, n)
    eta <- offset + if (ncol(x)) drop(x %*% beta) else 0
    total <- 0
    for (s in unique(strata)) {
        in_s <- strata == s
        for (t in unique(time[in_s & status == 1])) {
            dead <- in_s & time == t & status == 1
            at_risk <- in_s & time >= t
            risk <- sum(weights[at_risk] * exp(eta[at_risk]))
            total <- total + sum(weights[dead] * eta[dead])
            if (ties == "breslow") {
                total <- total - sum(weights[dead]) * log(risk)
            } else {
                d <- sum(dead)
                dead_risk <- sum(weights[dead] * exp(eta[dead]))
                wbar <- sum(weights[dead]) / d
                for (r in seq_len(d) - 1)
                    total <- total - wbar * log(risk - r / d * dead_risk)
            }
        }
    }
    total
}

numeric_gradient <- function(f, beta, h = 1e-5)
{
    vapply(seq_along(beta), function(j) {
        e <- replace(numeric(length(beta)), j, h)
        (f(beta + e) - f(beta - e)) / (2 * h)
    }, numeric(1))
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

rossi_formula <- cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio

# A small data set with ties, strata, weights and an offset, 60 rows.
make_small <- function(seed = 11, n = 60)
{
    set.seed(seed)
    data.frame(time = sample(1:15, n, replace = TRUE),
               status = rbinom(n, 1, 0.7),
               a = rnorm(n), b = runif(n), g = factor(sample(c("u", "v", "w"), n, TRUE)),
               s = sample(1:2, n, TRUE), w = runif(n, 0.5, 2), off = rnorm(n, sd = 0.2))
}
