# Timing of the baseline hazard and of survival curves against the fit itself
# on a large stratified data set (seconds, best of three runs). Run with the
# package installed:
#   Rscript bench/curves_bench.R [n] [strata]
library(Noralix)

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e6
K <- if (length(args) >= 2L) as.integer(args[2L]) else 10L
p <- 5L
set.seed(2024)
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
beta <- seq(-0.4, 0.4, length.out = p)
strata <- sample.int(K, n, replace = TRUE)
rate <- exp(drop(x %*% beta)) * (1 + strata / K)
event_time <- rexp(n, rate)
censor_time <- rexp(n, 0.5)
d <- data.frame(x, time = pmin(event_time, censor_time),
                status = as.integer(event_time <= censor_time), g = factor(strata))
profiles <- data.frame(matrix(rnorm(10L * p, sd = 0.5), 10L, p,
                              dimnames = list(NULL, colnames(x))))

# best of three runs: the machine may be shared
seconds <- function(expr) {
    expr <- substitute(expr)
    env <- parent.frame()
    min(vapply(1:3, function(i) system.time(eval(expr, env))[["elapsed"]], 0))
}
run <- function(label, data) {
    t_fit <- seconds(fit <- cox_fit(cbind(time, status) ~ x1 + x2 + x3 + x4 + x5,
                                    data = data, strata = g))
    t_base <- seconds(b <- cox_baseline(fit))
    picked <- cbind(profiles, g = factor(rep_len(seq_len(K), 10L)))
    t_picked <- seconds(s1 <- cox_survival(fit, picked))
    t_crossed <- seconds(s2 <- cox_survival(fit, profiles))
    t_times <- seconds(s3 <- cox_survival(fit, profiles, times = seq(0, 2, by = 0.25)))
    # the curves need the covariates: without x = TRUE they are rebuilt from the data
    fit_x <- cox_fit(cbind(time, status) ~ x1 + x2 + x3 + x4 + x5, data = data, strata = g,
                     x = TRUE)
    t_kept <- seconds(cox_survival(fit_x, picked))
    cat(sprintf("%s: n = %g, %d strata, %d event times\n", label, nrow(data), K, nrow(b)))
    cat(sprintf("  %-46s %7.2f s\n", "cox_fit", t_fit))
    cat(sprintf("  %-46s %7.2f s\n", "cox_baseline", t_base))
    cat(sprintf("  %-46s %7.2f s  (%d rows)\n", "cox_survival, 10 profiles, own stratum",
                t_picked, nrow(s1$table)))
    cat(sprintf("  %-46s %7.2f s  (%d rows)\n", "cox_survival, 10 profiles x all strata",
                t_crossed, nrow(s2$table)))
    cat(sprintf("  %-46s %7.2f s  (%d rows)\n", "cox_survival, 10 profiles x all strata, 9 times",
                t_times, nrow(s3$table)))
    cat(sprintf("  %-46s %7.2f s\n", "cox_survival, 10 profiles, fit kept x = TRUE", t_kept))
}

run("continuous times", d)
d$time <- ceiling(d$time * 50) / 50
run("times on a grid of 0.02", d)
