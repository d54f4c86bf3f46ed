# Child process of fit_bench.R: one configuration, one process, so that the
# peak resident memory is that of this fit alone.
# Rscript fit_one.R FILE METHOD REPS  prints one line of key=value pairs.
args <- commandArgs(trailingOnly = TRUE)
file <- args[1]
method <- as.integer(args[2])
reps <- as.integer(args[3])

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

library(Noralix)
rss_start <- status_kb("VmRSS")

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "bench_data.R"))
list2env(read_bench_data(file), environment())
input_mb <- (8 * n * (p + 3) + 4 * 2 * n) / 2^20
invisible(gc())
rss_data <- status_kb("VmRSS")

fit <- function() .Call("coxfit6", 20L, time, status, covar, offset, weights, strata,
                        method, 1e-9, .Machine$double.eps^0.75, rep(0, p), 0L,
                        PACKAGE = "Noralix")
# Peak of the first fit alone: reset the high-water mark to the current size.
cat("5", file = "/proc/self/clear_refs")
t0 <- proc.time()[["elapsed"]]
res <- fit()
times <- proc.time()[["elapsed"]] - t0
peak <- status_kb("VmHWM")
# Small fits are timed in batches, above the clock's millisecond.
inner <- max(1L, as.integer(1e5 / n))
rep <- 1L
while (rep < reps) {
  invisible(gc())
  t0 <- proc.time()[["elapsed"]]
  for (i in seq_len(inner)) res <- fit()
  times <- c(times, (proc.time()[["elapsed"]] - t0) / inner)
  rep <- rep + 1L
}
cat(sprintf("n=%d p=%d method=%d iter=%d flag=%d loglik=%.10g fit_s=%.6f fit_median_s=%.6f reps=%d rss_start_mb=%.1f rss_data_mb=%.1f peak_mb=%.1f input_mb=%.1f covar_mb=%.1f\n",
            n, p, method, res$iter, res$flag, res$loglik[2], min(times), median(times),
            length(times), rss_start / 1024, rss_data / 1024, peak / 1024, input_mb,
            8 * n * p / 2^20))
