# Whole fits through .Call, one child process per configuration (peak
# memory from the child's /proc/self/status and /usr/bin/time -v).
# Rscript fit_bench.R MODE GEN_DATA OUTDIR   (MODE quick or full)
args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]
gen <- args[2]
outdir <- args[3]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)

if (mode == "quick") {
  sizes <- c(1e4, 1e5)
} else {
  sizes <- c(1e4, 1e5, 1e6, 1e7)
}
# n = 1e7 only at p = 10 with one stratum, and 10 strata only up to 1e6:
# they take most of the time and add little.
wanted <- function(n, p, k) (n < 1e7 || (p == 10 && k == 1)) && (k == 1 || n <= 1e6)
ps <- if (mode == "quick") c(10, 20) else c(5, 10, 20)
strata_counts <- if (mode == "quick") 1 else c(1, 10)
methods <- c(Breslow = 0, Efron = 1)

parse_kv <- function(line) {
  kv <- strsplit(strsplit(trimws(line), " ")[[1]], "=")
  vals <- vapply(kv, `[`, "", 2)
  names(vals) <- vapply(kv, `[`, "", 1)
  vals
}

data_file <- function(n, p, k) {
  f <- file.path(outdir, sprintf("data_n%d_p%d_k%d.bin", as.integer(n), p, k))
  if (!file.exists(f)) {
    st <- system2(gen, c(format(n, scientific = FALSE), p, k, 20240611 + p + 1000 * k, f))
    if (st != 0) stop("gen_data failed for ", f, call. = FALSE)
  }
  f
}

run_ours <- function(f, method, n) {
  reps <- if (n <= 1e4) 30 else if (n <= 1e5) 20 else if (n <= 1e6) 5 else 1
  err <- tempfile()
  out <- system2("/usr/bin/time", c("-v", file.path(R.home("bin"), "Rscript"), "--vanilla",
                                    file.path(here, "fit_one.R"), f, method, reps),
                 stdout = TRUE, stderr = err)
  tv <- readLines(err)
  unlink(err)
  maxrss <- grep("Maximum resident set size", tv, value = TRUE)
  kv <- parse_kv(out[length(out)])
  c(kv, time_maxrss_mb = sprintf("%.1f", as.numeric(sub(".*: *", "", maxrss)) / 1024))
}

rows <- list()
for (n in sizes) for (p in ps) for (k in strata_counts) {
  if (!wanted(n, p, k)) next
  f <- data_file(n, p, k)
  for (m in names(methods)) {
    r <- run_ours(f, methods[[m]], n)
    row <- data.frame(n = n, p = p, strata = k, ties = m,
                      iter = as.integer(r[["iter"]]),
                      fit_s = as.numeric(r[["fit_s"]]),
                      pass_ms = 1000 * as.numeric(r[["fit_s"]]) / (as.integer(r[["iter"]]) + 1),
                      peak_mb = as.numeric(r[["peak_mb"]]),
                      rss_start_mb = as.numeric(r[["rss_start_mb"]]),
                      input_mb = as.numeric(r[["input_mb"]]),
                      covar_mb = as.numeric(r[["covar_mb"]]),
                      time_maxrss_mb = as.numeric(r[["time_maxrss_mb"]]),
                      loglik = as.numeric(r[["loglik"]]))
    rows[[length(rows) + 1]] <- row
    cat(sprintf("n=%-9s p=%-2d strata=%-2d %-7s iter=%d fit=%.4fs pass=%.2fms peak=%.0fMB\n",
                format(n, scientific = FALSE), p, k, m, row$iter, row$fit_s, row$pass_ms,
                row$peak_mb))
  }
}
fits <- do.call(rbind, rows)
# The fit's own memory: peak minus what R and the input data held before it,
# against one copy of the covariates plus 10% of input and copy.
fits$fit_extra_mb <- fits$peak_mb - fits$rss_start_mb - fits$input_mb
fits$mem_limit_mb <- 1.1 * (fits$input_mb + fits$covar_mb) - fits$input_mb
write.csv(fits, file.path(outdir, "fits.csv"), row.names = FALSE)
