# Cost of the R interface over the bare native call, at n = 1e6 and p = 10.
# Run from the package root with the package installed:
#   Rscript bench/r_interface.R [n] [p] [repetitions]
library(Noralix)

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1L) as.integer(args[1L]) else 1e6L
p <- if (length(args) >= 2L) as.integer(args[2L]) else 10L
reps <- if (length(args) >= 3L) as.integer(args[3L]) else 5L

set.seed(20240611)
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("v", seq_len(p))))
beta <- seq(-0.5, 0.5, length.out = p)
event_time <- rexp(n, exp(drop(x %*% beta)))
censor_time <- rexp(n, 0.5)
# Rounding to a grid of 1000 values gives the ties real data have.
time <- round(pmin(event_time, censor_time) * 200) / 200
status <- as.integer(event_time <= censor_time)
data <- data.frame(time = time, status = status, x)
rhs <- paste(colnames(x), collapse = " + ")
form <- as.formula(paste("cbind(time, status) ~", rhs))

ord <- order(time, method = "radix")
prepared <- list(time = time[ord], status = status[ord], x = x[ord, , drop = FALSE],
                 offset = numeric(n), weights = rep(1, n),
                 strata = c(integer(n - 1L), 1L), init = numeric(p))
control <- cox_control()

bare <- function()
    .Call("coxfit6", control$maxiter, prepared$time, prepared$status, prepared$x,
          prepared$offset, prepared$weights, prepared$strata, 1L, control$eps,
          control$toler, prepared$init, 1L)

raw <- bare()
fit <- cox_fit_matrix(x, time, status)
stopifnot(isTRUE(all.equal(unname(raw$coef), unname(fit$coefficients), tolerance = 1e-12)))

# The three calls take turns so that load from other processes spreads over
# all of them; the minimum is the least disturbed run.
runs <- list(bare = bare,
             matrix = function() cox_fit_matrix(x, time, status),
             formula = function() cox_fit(form, data = data))
timing <- matrix(NA_real_, reps, length(runs), dimnames = list(NULL, names(runs)))
for (r in seq_len(reps))
    for (k in names(runs)) {
        gc()
        timing[r, k] <- system.time(runs[[k]]())[["elapsed"]]
    }
best <- apply(timing, 2L, min)
middle <- apply(timing, 2L, median)

cat(sprintf("n = %d, p = %d, %d iterations, %d distinct times, %d runs each\n",
            n, p, raw$iter, length(unique(time)), reps))
cat(sprintf("%-32s %8s %8s %12s %12s\n", "", "min (s)", "median", "ratio (min)", "ratio (median)"))
labels <- c(bare = "bare .Call on prepared data", matrix = "cox_fit_matrix",
            formula = "cox_fit (formula, data frame)")
for (k in names(runs))
    cat(sprintf("%-32s %8.3f %8.3f %12.2f %12.2f\n", labels[[k]], best[[k]], middle[[k]],
                best[[k]] / best[["bare"]], middle[[k]] / middle[["bare"]]))
