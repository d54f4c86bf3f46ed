# Counting-process fits against the right-censored fit of the same rows,
# side by side in one process and one build: n = 1e6 intervals, p = 10,
# Efron, once with continuous times and delayed entry, once with about 52
# distinct times (person-week data). Prints the best of REPS timings and
# the R heap used beyond the data, in copies of the covariate matrix, and
# the time of concordance() (native) on each fit against the fit's time.
#
#   Rscript bench/counting_bench.R [LIBRARY] [N] [REPS]
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else "build/rlib"
n <- if (length(args) >= 2L) as.numeric(args[[2L]]) else 1e6
reps <- if (length(args) >= 3L) as.integer(args[[3L]]) else 3L
library(Noralix, lib.loc = lib)
p <- 10L

make_data <- function(ties) {
  set.seed(2718)
  x <- matrix(rnorm(n * p), n, p)
  colnames(x) <- paste0("x", seq_len(p))
  eta <- drop(x %*% rep(c(0.2, -0.1), length.out = p))
  if (ties) {
    stop <- pmin(ceiling(rexp(n) * exp(-eta) * 20), 52)
    start <- stop - 1
  } else {
    stop <- rexp(n) * exp(-eta)
    start <- stop * runif(n) * (runif(n) < 0.5)
  }
  status <- as.integer(runif(n) < 0.7)
  list(x = x, start = start, stop = stop, status = status)
}

best_of <- function(f) {
  times <- numeric(reps)
  for (i in seq_len(reps)) {
    invisible(gc())
    times[i] <- system.time(f())[["elapsed"]]
  }
  min(times)
}

heap_beyond <- function(f) {
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, 2L])
  f()
  peak <- sum(gc()[, 6L])
  peak - before
}

covariate_mb <- 8 * n * p / 2^20
cat(sprintf("n = %.0f intervals, p = %d, Efron; covariate matrix %.0f MB; best of %d\n\n",
            n, p, covariate_mb, reps))
cat(sprintf("%-26s %9s %9s %6s %12s %12s %9s %9s\n", "data", "rc fit s", "(s,t] s", "ratio",
            "rc heap/cov", "(s,t] h/cov", "rc C/fit", "(s,t] C/fit"))
for (ties in c(FALSE, TRUE)) {
  d <- make_data(ties)
  rc <- function() cox_fit_matrix(d$x, d$stop, d$status)
  cp <- function() cox_fit_matrix(d$x, d$stop, d$status, start = d$start)
  t_rc <- best_of(rc)
  t_cp <- best_of(cp)
  m_rc <- heap_beyond(rc)
  m_cp <- heap_beyond(cp)
  label <- if (ties) sprintf("52 weeks (%d times)", length(unique(d$stop)))
           else "continuous, delayed entry"
  fit_rc <- rc()
  fit_cp <- cp()
  c_rc <- best_of(function() concordance(fit_rc))
  c_cp <- best_of(function() concordance(fit_cp))
  cat(sprintf("%-26s %9.3f %9.3f %6.2f %12.2f %12.2f %9.3f %9.3f\n", label, t_rc, t_cp,
              t_cp / t_rc, m_rc / covariate_mb, m_cp / covariate_mb, c_rc / t_rc, c_cp / t_cp))
}
