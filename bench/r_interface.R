# Cost of the R interface over the bare native call, and the peak memory of
# each interface. Run with the package installed:
#   Rscript bench/r_interface.R [n] [p] [repetitions]
# Each peak is measured in a child process of its own (this script run with
# 'memory WHICH n p'), as the high-water mark of the resident size during
# that one call, over what the process held just before it. A child alone
# measures one large fit, e.g. at n = 5e7:
#   Rscript bench/r_interface.R memory matrix 5e7 10
library(Noralix)

args <- commandArgs(trailingOnly = TRUE)
memory_child <- length(args) >= 1L && args[1L] == "memory"
if (memory_child) {
    which_call <- args[2L]
    args <- args[-(1:2)]
}
n <- if (length(args) >= 1L) as.integer(as.numeric(args[1L])) else 1e6L
p <- if (length(args) >= 2L) as.integer(args[2L]) else 10L
reps <- if (length(args) >= 3L) as.integer(args[3L]) else 5L

set.seed(20240611)
# filled in place: matrix() would copy the draws, which at n = 5e7 is 4 GB
x <- rnorm(n * p)
dim(x) <- c(n, p)
dimnames(x) <- list(NULL, paste0("v", seq_len(p)))
beta <- seq(-0.5, 0.5, length.out = p)
event_time <- rexp(n, exp(drop(x %*% beta)))
censor_time <- rexp(n, 0.5)
# Rounding to a grid of 1000 values gives the ties real data have.
time <- round(pmin(event_time, censor_time) * 200) / 200
status <- as.integer(event_time <= censor_time)
rm(event_time, censor_time)
rhs <- paste(colnames(x), collapse = " + ")
form <- as.formula(paste("cbind(time, status) ~", rhs))
control <- cox_control()

sorted <- NULL
if (!memory_child || which_call %in% c("bare", "sorted")) {
    ord <- order(time, method = "radix")
    sorted <- list(time = time[ord], status = status[ord], x = x[ord, , drop = FALSE])
    rm(ord)
}
prepared <- list(offset = numeric(n), weights = rep(1, n), strata = c(integer(n - 1L), 1L),
                 init = numeric(p))
bare <- function()
    .Call("coxfit6", control$maxiter, sorted$time, sorted$status, sorted$x,
          prepared$offset, prepared$weights, prepared$strata, 1L, control$eps,
          control$toler, prepared$init, 1L, PACKAGE = "Noralix")
runs <- list(bare = bare,
             sorted = function() cox_fit_matrix(sorted$x, sorted$time, sorted$status),
             matrix = function() cox_fit_matrix(x, time, status),
             formula = function() cox_fit(form, data = data))
labels <- c(bare = "bare .Call on sorted data", sorted = "cox_fit_matrix, sorted rows",
            matrix = "cox_fit_matrix, shuffled rows",
            formula = "cox_fit (formula, data frame)")

status_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

if (memory_child) {
    # only the data the measured call reads
    if (which_call == "formula")
        data <- data.frame(time = time, status = status, x)
    if (which_call != "matrix")
        rm(x, time, status)
    invisible(gc())
    before <- status_kb("VmRSS")
    process_peak <- status_kb("VmHWM")
    cat("5", file = "/proc/self/clear_refs")
    elapsed <- system.time(fit <- runs[[which_call]]())[["elapsed"]]
    peak <- status_kb("VmHWM")
    # the figure the parent reads is the last line
    message(sprintf("%s at n = %d, p = %d: %.1f s; resident before the call %.1f MB, peak during it %.1f MB, highest before it (making the data) %.1f MB",
                    which_call, n, p, elapsed, before / 1024, peak / 1024, process_peak / 1024))
    cat(sprintf("%.1f\n", (peak - before) / 1024))
    quit(save = "no")
}

data <- data.frame(time = time, status = status, x)
raw <- bare()
fit <- cox_fit_matrix(x, time, status)
stopifnot(identical(unname(raw$coef), unname(fit$coefficients)),
          identical(coef(cox_fit(form, data = data)), coef(fit)))

# The calls take turns so that load from other processes spreads over all of
# them; the minimum is the least disturbed run.
timing <- matrix(NA_real_, reps, length(runs), dimnames = list(NULL, names(runs)))
for (r in seq_len(reps))
    for (k in names(runs)) {
        invisible(gc())
        timing[r, k] <- system.time(runs[[k]]())[["elapsed"]]
    }
best <- apply(timing, 2L, min)
middle <- apply(timing, 2L, median)

self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
peak <- vapply(names(runs), function(k) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c("--vanilla", self, "memory", k, n, p), stdout = TRUE)
    as.numeric(out[length(out)])
}, numeric(1))
covar_mb <- 8 * n * p / 2^20

cat(sprintf("n = %d, p = %d, %d iterations, %d distinct times, %d runs each\n",
            n, p, raw$iter, length(unique(time)), reps))
cat(sprintf("%-32s %8s %8s %8s %8s %10s %10s\n", "", "min (s)", "median", "ratio",
            "(median)", "peak (MB)", "x covar"))
for (k in names(runs))
    cat(sprintf("%-32s %8.3f %8.3f %8.2f %8.2f %10.1f %10.2f\n", labels[[k]], best[[k]],
                middle[[k]], best[[k]] / best[["bare"]], middle[[k]] / middle[["bare"]],
                peak[[k]], peak[[k]] / covar_mb))
cat(sprintf("peak: resident size during the call over what the process held before it, in MB and in copies of the covariate matrix (%.1f MB); the data are %.1f MB\n",
            covar_mb, covar_mb + 12 * n / 2^20))
