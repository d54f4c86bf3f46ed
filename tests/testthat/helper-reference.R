# Reference values for the Cox fitter, computed the slow way: every risk set is
# formed explicitly from its definition (everyone in the stratum still under
# observation at the event time), with no running sums and no reuse between
# event times. Score and information come from finite differences of that
# log-likelihood, so none of them shares code or ordering with the native pass.

# A data set is a list with time, status, x (n x p matrix, p may be 0),
# strata (any labels), weights and offset, in any row order.
cox_data <- function(time, status, x, strata = NULL, weights = NULL, offset = NULL) {
  n <- length(time)
  x <- if (is.null(dim(x))) matrix(as.double(x), n) else x
  storage.mode(x) <- "double"
  list(time = as.double(time), status = as.integer(status), x = x,
       strata = if (is.null(strata)) rep(1L, n) else strata,
       weights = if (is.null(weights)) rep(1, n) else as.double(weights),
       offset = if (is.null(offset)) rep(0, n) else as.double(offset))
}

ref_loglik <- function(beta, data, method = c("breslow", "efron")) {
  method <- match.arg(method)
  x <- data$x
  eta <- data$offset
  if (ncol(x) > 0) eta <- eta + drop(x %*% beta)
  w <- data$weights
  risk <- w * exp(eta)
  event <- data$status != 0
  total <- 0
  for (s in unique(data$strata)) {
    here <- data$strata == s
    for (t in unique(data$time[here & event])) {
      at_risk <- here & data$time >= t
      tied <- here & event & data$time == t
      total <- total + sum(w[tied] * eta[tied])
      if (method == "breslow") {
        total <- total - sum(w[tied]) * log(sum(risk[at_risk]))
      } else {
        d <- sum(tied)
        for (r in seq_len(d) - 1) {
          total <- total - mean(w[tied]) *
            log(sum(risk[at_risk]) - (r / d) * sum(risk[tied]))
        }
      }
    }
  }
  total
}

# The reference's name for a native method code: 0 is Breslow, anything else Efron.
method_name <- function(method) if (method == 0) "breslow" else "efron"

# Central differences, refined by one Richardson step so that a fairly large
# step keeps the rounding error small.
ref_score <- function(beta, data, method = "breslow", h = 1e-3) {
  f <- function(b) ref_loglik(b, data, method)
  p <- length(beta)
  one <- function(j, h) {
    e <- replace(numeric(p), j, h)
    (f(beta + e) - f(beta - e)) / (2 * h)
  }
  vapply(seq_len(p), function(j) (4 * one(j, h / 2) - one(j, h)) / 3, 0)
}

# Minus the Hessian of ref_loglik, the information matrix.
ref_information <- function(beta, data, method = "breslow", h = 1e-3) {
  f <- function(b) ref_loglik(b, data, method)
  p <- length(beta)
  second <- function(i, j, h) {
    ei <- replace(numeric(p), i, h)
    ej <- replace(numeric(p), j, h)
    (f(beta + ei + ej) - f(beta + ei - ej) - f(beta - ei + ej) + f(beta - ei - ej)) /
      (4 * h * h)
  }
  info <- matrix(0, p, p)
  for (i in seq_len(p)) {
    for (j in seq_len(i)) {
      v <- -(4 * second(i, j, h / 2) - second(i, j, h)) / 3
      info[i, j] <- v
      info[j, i] <- v
    }
  }
  info
}

# The .Call arguments of coxfit6 for a data set: rows sorted by stratum and
# time, and strata turned into marks (1 on the last row of every stratum).
# The result is a named list in the order of the native argument list, so a
# test can replace one argument by name.
coxfit6_args <- function(data, init = NULL, method = 0L, maxiter = 25L, eps = 1e-9,
                         toler = 1e-9, scaleflag = 0L) {
  ord <- order(data$strata, data$time)
  lab <- data$strata[ord]
  n <- length(ord)
  marks <- as.integer(c(lab[-1] != lab[-n], TRUE))
  p <- ncol(data$x)
  list(maxiter = as.integer(maxiter),
       time = data$time[ord],
       status = data$status[ord],
       covar = data$x[ord, , drop = FALSE],
       offset = data$offset[ord],
       weights = data$weights[ord],
       strata = marks,
       method = as.integer(method),
       eps = as.double(eps),
       toler = as.double(toler),
       init = if (is.null(init)) numeric(p) else as.double(init),
       scaleflag = as.integer(scaleflag))
}

# Runs coxfit6 on an argument list, with any argument replaced by name.
call_coxfit6 <- function(args, ...) {
  changes <- list(...)
  for (nm in names(changes)) args[[nm]] <- changes[[nm]]
  do.call(.Call, c(list("coxfit6"), unname(args), list(PACKAGE = "Noralix")))
}

# Stratum labels that a vector of marks describes: a value of exactly 1 ends
# a stratum, and the last row always does.
labels_from_marks <- function(marks) {
  n <- length(marks)
  c(0L, cumsum(marks[-n] == 1L))
}

# Random data with many ties: few distinct times per stratum, uneven case
# weights, offsets and a mix of binary, integer and continuous covariates.
tied_cox_data <- function(n = 60, nstrata = 3, ntimes = 6, seed = 1) {
  set.seed(seed)
  x <- cbind(rbinom(n, 1, 0.4), sample(0:3, n, TRUE), rnorm(n))
  cox_data(time = sample(ntimes, n, TRUE),
           status = rbinom(n, 1, 0.7),
           x = x,
           strata = sample(nstrata, n, TRUE),
           weights = runif(n, 0.5, 2),
           offset = rnorm(n, sd = 0.3))
}
