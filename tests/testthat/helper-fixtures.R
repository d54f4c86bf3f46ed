# Small data sets built to drive the Newton-Raphson driver down one
# particular path. Each test that uses one also checks, with the reference,
# that the fixture still has the property it relies on.

# Every risk set is dominated by a censored row with offset 700 (exp(700) is
# still finite) whose covariates are exactly 0. The covariates of the other
# rows come in pairs (v, -v) of equal weight, so the weighted means are exactly
# 0 and centring leaves that row at 0. At coefficients 0 the score is of order
# one while the information is of order exp(-700), so the first Newton step is
# around 1e300 and its linear predictors overflow exp: the trial log-likelihood
# is not finite and the driver must go back to the starting point.
overflow_trial_data <- function() {
  set.seed(3)
  v <- cbind(sample(1:4, 12, TRUE), sample(-2:2, 12, TRUE))
  w <- rep(c(1, 2, 0.5, 1.5), 3)
  n <- 26
  strata <- rep(1:2, length.out = n)
  strata[25:26] <- 1:2
  cox_data(time = c(sample(1:5, 24, TRUE), 6, 6),
           status = c(rbinom(24, 1, 0.7), 0, 0),
           x = rbind(v, -v, c(0, 0), c(0, 0)),
           strata = strata,
           weights = c(w, w, 1, 1),
           offset = c(rep(0, 24), 700, 700))
}

# One covariate, started at 3, far on the wrong side of the maximum (near
# -0.2): the Newton step overshoots to about -8.5, where the log-likelihood
# (-355) is far below the start (-140), while the midpoint of that step (-135)
# is slightly better than the start and within a relative change of 0.04.
overshoot_data <- function() {
  set.seed(7)
  n <- 30
  x <- round(rnorm(n), 2)
  time <- sample(1:10, n, TRUE)
  status <- rbinom(n, 1, 0.8)
  cox_data(time, status, x)
}
