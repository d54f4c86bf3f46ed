# The companion takes NULL for no offset, unit weights and a single
# stratum, so that a fit without them holds no vectors of zeros and ones:
# each NULL must give the bits of the vector it stands for.

default_args <- function(seed) {
    set.seed(seed)
    n <- 60L
    start <- round(runif(n, 0, 2), 1)
    stop <- start + round(rexp(n), 1) + 0.1
    ord <- order(stop)
    covar <- matrix(rnorm(n * 3L), n, 3L)
    list(start = start[ord], stop = stop[ord], status = as.integer(runif(n) < 0.6),
         covar = covar, order = sample(n), offset = numeric(n), weights = rep(1, n),
         marks = c(integer(n - 1L), 1L), by_start = order(start[ord]) - 1L)
}

test_that("NULL offset, weights and marks give the bits of zeros, ones and one stratum", {
    nulled <- list("offset", "weights", "marks", c("offset", "weights", "marks"))
    for (seed in 1:2) for (method in 0:1) for (which in nulled) {
        a <- default_args(seed)
        b <- a
        b[which] <- list(NULL)
        label <- sprintf("seed %d, method %d, NULL %s", seed, method,
                         paste(which, collapse = "+"))
        fit <- function(v) .Call(Noralix:::C_interval_fit, 25L, v$start, v$stop, v$status,
                                 v$covar, v$order, v$offset, v$weights, v$marks, v$by_start,
                                 method, 1e-9, 1e-10, c(0.1, -0.2, 0), 1L)
        expect_identical(fit(b), fit(a), label = label)
        sums <- function(v) .Call(Noralix:::C_interval_risk_sets, v$start, v$stop, v$status,
                                  v$covar, v$order, v$offset, v$weights, v$marks, v$by_start,
                                  method, c(0.3, -0.1, 0.2), 1L)
        expect_identical(sums(b), sums(a), label = label)
    }
})

test_that("a fit without offset and weights matches one with zeros and unit weights", {
    set.seed(5)
    n <- 200L
    x <- matrix(rnorm(n * 2L), n, 2L, dimnames = list(NULL, c("a", "b")))
    stop <- ceiling(rexp(n) * 8)
    start <- stop - sample(1:2, n, replace = TRUE)
    status <- as.integer(runif(n) < 0.7)
    plain <- cox_fit_matrix(x, stop, status, start = start)
    explicit <- cox_fit_matrix(x, stop, status, start = start, weights = rep(1, n),
                               offset = numeric(n))
    for (part in c("coefficients", "var", "loglik", "score", "linear.predictors"))
        expect_identical(plain[[part]], explicit[[part]], label = part)
})
