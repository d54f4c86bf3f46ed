# Whole fits through .Call, one child process per configuration (peak
# memory from the child's /proc/self/status and /usr/bin/time -v), then the
# scaling of the fit in n and in p: the bare call and cox_fit_matrix on the
# same data, taking turns in a child process per size.
# Rscript fit_bench.R MODE GEN_DATA OUTDIR   (MODE quick or full)
# Rscript fit_bench.R scaling FILE REPS      (the child of one size)
args <- commandArgs(trailingOnly = TRUE)
if (args[1] == "scaling") {
  library(Noralix)
  file <- args[2]
  reps <- as.integer(args[3])
  source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                   "bench_data.R"))
  list2env(read_bench_data(file), environment())
  # The arguments of the bare call in fit_one.R; cox_fit_matrix is given the
  # same control so that both solve the same fit on the same rows.
  toler <- .Machine$double.eps^0.75
  control <- cox_control(eps = 1e-9, toler = toler, maxiter = 20L, scale = FALSE)
  bare <- function() .Call("coxfit6", 20L, time, status, covar, offset, weights, strata,
                           1L, 1e-9, toler, rep(0, p), 0L, PACKAGE = "Noralix")
  through_r <- function() cox_fit_matrix(covar, time, status, ties = "efron",
                                         control = control)
  raw <- bare()
  fit <- through_r()
  if (!identical(unname(raw$coef), unname(fit$coefficients)) || raw$iter != fit$iter)
    stop("cox_fit_matrix and the bare call disagree at n = ", n, ", p = ", p, call. = FALSE)
  iter <- raw$iter
  rm(raw, fit)
  # Small fits are timed in batches, above the clock's millisecond; the two
  # calls take turns so that load from other jobs falls on both.
  inner <- max(1L, as.integer(1e5 / n))
  timing <- matrix(NA_real_, reps, 2L)
  for (r in seq_len(reps)) {
    for (k in 1:2) {
      call <- if (k == 1L) bare else through_r
      invisible(gc())
      t0 <- proc.time()[["elapsed"]]
      for (i in seq_len(inner)) res <- call()
      timing[r, k] <- (proc.time()[["elapsed"]] - t0) / inner
      rm(res)
    }
  }
  peak <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  cat(sprintf("iter=%d bare_s=%.6f bare_median_s=%.6f matrix_s=%.6f matrix_median_s=%.6f reps=%d peak_mb=%.1f\n",
              iter, min(timing[, 1]), median(timing[, 1]), min(timing[, 2]),
              median(timing[, 2]), reps,
              as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", peak)) / 1024))
  quit(save = "no")
}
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

# Scaling: n up to 3e7 at p = 10 and p up to 100 at two sizes, Efron, one
# stratum. Each data set is made once, serves both series where they meet,
# and is deleted after its child (3e7 x 10 covariates are 2.4 GB).
if (mode == "quick") {
  scale_n <- c(1e4, 1e5); scale_p <- c(5, 10, 20); scale_p_n <- 1e5
} else {
  scale_n <- c(1e5, 1e6, 1e7, 3e7); scale_p <- c(5, 10, 20, 50, 100); scale_p_n <- c(1e5, 1e6)
}
configs <- unique(rbind(data.frame(n = scale_n, p = 10),
                        expand.grid(n = scale_p_n, p = scale_p)))
configs <- configs[order(configs$n, configs$p), ]
scaling_reps <- function(n, p) {
  work <- n * p * p
  if (work <= 1e7) 20 else if (work <= 1e8) 10 else if (work <= 1e9) 5 else 3
}
rows <- list()
for (i in seq_len(nrow(configs))) {
  n <- configs$n[i]; p <- configs$p[i]
  f <- data_file(n, p, 1)
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", file.path(here, "fit_bench.R"), "scaling", f, scaling_reps(n, p)),
                 stdout = TRUE)
  st <- attr(out, "status")
  if (!is.null(st) && st != 0) stop("the scaling child failed at n = ", n, ", p = ", p, call. = FALSE)
  unlink(f)
  kv <- parse_kv(out[length(out)])
  rows[[i]] <- data.frame(n = n, p = p, iter = as.integer(kv[["iter"]]),
                          reps = as.integer(kv[["reps"]]),
                          bare_s = as.numeric(kv[["bare_s"]]),
                          bare_median_s = as.numeric(kv[["bare_median_s"]]),
                          matrix_s = as.numeric(kv[["matrix_s"]]),
                          matrix_median_s = as.numeric(kv[["matrix_median_s"]]),
                          peak_mb = as.numeric(kv[["peak_mb"]]))
}
scaling <- do.call(rbind, rows)
# An iteration is one risk-set pass (the first at the initial coefficients,
# one per Newton step), so the time per observation per pass divides by
# iter + 1; for cox_fit_matrix it is the whole call's time over the same.
passes <- scaling$iter + 1
scaling$bare_ns <- 1e9 * scaling$bare_s / (scaling$n * passes)
scaling$matrix_ns <- 1e9 * scaling$matrix_s / (scaling$n * passes)
write.csv(scaling, file.path(outdir, "scaling.csv"), row.names = FALSE)

cat("\nScaling, Efron, one stratum: best of reps (bare and cox_fit_matrix taking turns);",
    "ns = ns per observation per pass (iter + 1 passes); ratio = time per pass over that of the previous size;",
    "peak = the child's resident high-water mark, data included\n")
header <- sprintf("%-9s %4s %4s %9s %8s %7s %11s %8s %7s %8s %8s\n", "n", "p", "iter",
                  "bare (s)", "bare ns", "ratio", "matrix (s)", "mtx ns", "ratio",
                  "mtx/bare", "peak MB")
show <- function(d, expect, expect_name) {
  cat(header)
  for (j in seq_len(nrow(d))) {
    ratio <- function(col) if (j == 1) "-" else
      sprintf("%.2f", (d[[col]][j] / (d$iter[j] + 1)) / (d[[col]][j - 1] / (d$iter[j - 1] + 1)))
    cat(sprintf("%-9s %4d %4d %9.4f %8.1f %7s %11.4f %8.1f %7s %8.2f %8.0f   %s %s\n",
                format(d$n[j], scientific = FALSE), d$p[j], d$iter[j], d$bare_s[j],
                d$bare_ns[j], ratio("bare_s"), d$matrix_s[j], d$matrix_ns[j],
                ratio("matrix_s"), d$matrix_s[j] / d$bare_s[j], d$peak_mb[j], expect_name,
                if (j == 1) "" else sprintf("%.2f", expect(j))))
  }
}
by_n <- scaling[scaling$p == 10 & scaling$n %in% scale_n, ]
by_n <- by_n[order(by_n$n), ]
cat("\nIn n, p = 10 (linear: the ratio of time per pass equals that of n, ns flat)\n")
show(by_n, function(j) by_n$n[j] / by_n$n[j - 1], "n ratio")
for (m in scale_p_n) {
  by_p <- scaling[scaling$n == m & scaling$p %in% scale_p, ]
  by_p <- by_p[order(by_p$p), ]
  cat(sprintf("\nIn p, n = %s (the pass's triangle grows as p^2)\n", format(m, scientific = FALSE)))
  show(by_p, function(j) (by_p$p[j] / by_p$p[j - 1])^2, "p^2 ratio")
}
