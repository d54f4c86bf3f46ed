# Whole fits through .Call, one child process per configuration (peak
# memory from the child's /proc/self/status and /usr/bin/time -v), and the
# peer on the same data files.
# Rscript fit_bench.R MODE GEN_DATA OUTDIR   (MODE quick or full)
args <- commandArgs(trailingOnly = TRUE)
mode <- args[1]
gen <- args[2]
outdir <- args[3]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
dir.create(outdir, showWarnings = FALSE, recursive = TRUE)

if (mode == "quick") {
  sizes <- c(1e4, 1e5)
  peer_all <- 1e4                     # the peer at this n: p = 10, Efron, one stratum
  peer_scan <- c(5e3, 1e4)            # p = 10, Efron, one stratum
} else {
  sizes <- c(1e4, 1e5, 1e6, 1e7)
  peer_all <- 1e4
  peer_scan <- c(1e4, 2e4, 5e4)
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

run_peer <- function(f, method) {
  out <- system2("/usr/bin/python3", c(file.path(here, "peer_fit.py"), f, method, 1),
                 stdout = TRUE)
  parse_kv(out[length(out)])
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
                      loglik = as.numeric(r[["loglik"]]),
                      peer_s = NA_real_, peer_loglik = NA_real_)
    if (n == peer_all && k == 1 && (mode == "full" || (p == 10 && m == "Efron"))) {
      pr <- run_peer(f, methods[[m]])
      row$peer_s <- as.numeric(pr[["peer_s"]])
      row$peer_loglik <- as.numeric(pr[["peer_llf"]])
    }
    rows[[length(rows) + 1]] <- row
    cat(sprintf("n=%-9s p=%-2d strata=%-2d %-7s iter=%d fit=%.4fs pass=%.2fms peak=%.0fMB%s\n",
                format(n, scientific = FALSE), p, k, m, row$iter, row$fit_s, row$pass_ms,
                row$peak_mb,
                if (is.na(row$peer_s)) "" else sprintf(" peer=%.2fs", row$peer_s)))
  }
}
fits <- do.call(rbind, rows)
fits$peer_ratio <- fits$peer_s / fits$fit_s
# The fit's own memory: peak minus what R and the input data held before it,
# against one copy of the covariates plus 10% of input and copy.
fits$fit_extra_mb <- fits$peak_mb - fits$rss_start_mb - fits$input_mb
fits$mem_limit_mb <- 1.1 * (fits$input_mb + fits$covar_mb) - fits$input_mb
write.csv(fits, file.path(outdir, "fits.csv"), row.names = FALSE)

# The peer against n at p = 10, Efron, one stratum, and a power law fitted
# by least squares (log time on log n) through all its sizes, to estimate it
# where it would take too long; one slow run among two points would tilt a
# line through them alone.
scan <- data.frame(n = peer_scan, peer_s = NA_real_)
for (i in seq_along(peer_scan)) {
  f <- data_file(peer_scan[i], 10, 1)
  existing <- fits[fits$n == peer_scan[i] & fits$p == 10 & fits$strata == 1 &
                   fits$ties == "Efron" & !is.na(fits$peer_s), "peer_s"]
  scan$peer_s[i] <- if (length(existing)) existing[1] else as.numeric(run_peer(f, 1)[["peer_s"]])
  cat(sprintf("peer n=%s p=10 Efron: %.2fs\n", format(peer_scan[i], scientific = FALSE),
              scan$peer_s[i]))
}
write.csv(scan, file.path(outdir, "peer_scan.csv"), row.names = FALSE)
law <- lm(log(peer_s) ~ log(n), data = scan)
slope <- unname(coef(law)[2])
ours <- fits[fits$p == 10 & fits$strata == 1 & fits$ties == "Efron", c("n", "fit_s")]
ours$peer_est_s <- exp(predict(law, newdata = data.frame(n = ours$n)))
ours$peer_ratio_est <- ours$peer_est_s / ours$fit_s
ours$measured <- ours$n %in% scan$n
cat(sprintf("peer time ~ n^%.2f over n = %s\n", slope,
            paste(format(scan$n, scientific = FALSE), collapse = ", ")))
print(ours, row.names = FALSE)
write.csv(ours, file.path(outdir, "peer_extrapolated.csv"), row.names = FALSE)
