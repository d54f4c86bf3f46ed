# Times every diagnostic against the fit itself on simulated data:
#   R_LIBS=<library with Noralix> Rscript bench/diagnostics_bench.R [n] [p]
# Prints seconds (elapsed, best of 'reps') and the ratio to the fit time.
library(Noralix)

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e6
p <- if (length(args) >= 2L) as.integer(args[2L]) else 10L
reps <- 2L

set.seed(1)
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
beta <- seq(-0.3, 0.3, length.out = p)
event_time <- rexp(n, exp(drop(x %*% beta)))
censor_time <- rexp(n, 0.5)
time <- round(pmin(event_time, censor_time), 3)
status <- as.integer(event_time <= censor_time)
strata <- factor(sample(c("a", "b", "c"), n, replace = TRUE))

best <- function(expr) {
    expr <- substitute(expr)
    env <- parent.frame()
    min(vapply(seq_len(reps), function(i) system.time(eval(expr, env))[["elapsed"]], 0))
}

fit <- NULL
timings <- c(fit = best(fit <- cox_fit_matrix(x, time, status, strata = strata)))
for (type in c("martingale", "deviance", "score", "schoenfeld", "scaledsch", "dfbeta", "dfbetas"))
    timings[type] <- best(residuals(fit, type = type))
timings["robust variance"] <- best(Noralix:::cox_robust_var(fit))
timings["concordance"] <- best(concordance(fit))
timings["ph_test"] <- best(ph_test(fit))
timings["predict expected"] <- best(predict(fit, type = "expected"))
timings["cox_baseline"] <- best(cox_baseline(fit))
timings["cox_survival, 2"] <- best(curves <- cox_survival(fit, data.frame(x[1:2, ], strata = c("a", "b"))))

cat(sprintf("n = %g, p = %d, %d events, ties: %s, 3 strata; best of %d runs\n",
            n, p, sum(status), fit$ties, reps))
cat(sprintf("%-16s %8.3f s  %6.2f x fit\n", names(timings), timings, timings / timings[["fit"]]),
    sep = "")
cat(sprintf("cox_survival object of 2 curves: %.1f MB (its table %.1f MB, the covariates %.1f MB)\n",
            object.size(curves) / 2^20, object.size(curves$table) / 2^20, 8 * n * p / 2^20))

# ph_test by kind of data, one stratum: continuous times, the same times
# tied at 52 values, and (start, stop] rows with entries up to 2 before
# their stops. Each is a ratio to its own fit; the peak is the high-water
# mark of the resident size during the call over what the process held
# just before it (Linux only).
status_kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}
peak_mb <- function(expr) {
    if (!file.exists("/proc/self/clear_refs"))
        return(NA_real_)
    expr <- substitute(expr)
    env <- parent.frame()
    invisible(gc())
    before <- status_kb("VmRSS")
    cat("5", file = "/proc/self/clear_refs")
    eval(expr, env)
    (status_kb("VmHWM") - before) / 1024
}
raw_time <- pmin(event_time, censor_time)
kinds <- list(continuous = list(time = raw_time, start = NULL),
              `52 tied times` = list(time = ceiling(raw_time / max(raw_time) * 52), start = NULL),
              `(start, stop]` = list(time = raw_time, start = pmax(0, raw_time - runif(n, 0, 2))))
cat(sprintf("\nph_test by kind of data (n = %g, p = %d, one stratum, %s ties; best of %d runs)\n",
            n, p, fit$ties, reps))
for (kind in names(kinds)) {
    kd <- kinds[[kind]]
    tf <- best(kfit <- cox_fit_matrix(x, kd$time, status, start = kd$start))
    tp <- best(ph_test(kfit))
    mf <- peak_mb(cox_fit_matrix(x, kd$time, status, start = kd$start))
    mp <- peak_mb(ph_test(kfit))
    cat(sprintf("%-16s fit %6.3f s, ph_test %6.3f s  %5.2f x fit; peak %6.0f MB (fit %6.0f MB, covariates %4.0f MB)\n",
                kind, tf, tp, tp / tf, mp, mf, 8 * n * p / 2^20))
}
