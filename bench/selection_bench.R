# Times drop1, add1 and step against the fit itself on simulated data with
# a factor, strata in the formula and noise covariates:
#   R_LIBS=<library with Noralix> Rscript bench/selection_bench.R [n]
# Prints seconds (elapsed, best of 'reps') and the ratio to the fit time.
library(Noralix)

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e5
reps <- 2L

set.seed(1)
d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), x3 = rnorm(n), noise1 = rnorm(n),
                noise2 = rnorm(n), grp = factor(sample(letters[1:4], n, TRUE)),
                s = sample(1:3, n, TRUE))
event_time <- rexp(n, exp(0.5 * d$x1 - 0.3 * d$x2 + 0.2 * (d$grp == "b")))
censor_time <- rexp(n, 0.5)
d$time <- round(pmin(event_time, censor_time), 3)
d$status <- as.integer(event_time <= censor_time)

best <- function(expr) {
    expr <- substitute(expr)
    env <- parent.frame()
    min(vapply(seq_len(reps), function(i) system.time(eval(expr, env))[["elapsed"]], 0))
}

fit <- NULL
timings <- c(fit = best(fit <- cox_fit(cbind(time, status) ~ x1 + x2 + noise1 + noise2 + grp +
                                          strata(s), data = d)))
timings["drop1 (5 terms)"] <- best(drop1(fit, test = "Chisq"))
timings["add1 (1 term)"] <- best(add1(fit, ~ . + x3, test = "Chisq"))
chosen <- NULL
timings["step (backward)"] <- best(chosen <- step(fit, trace = 0))
timings["ph_test (pooled)"] <- best(ph_test(fit))
timings["tidy + glance"] <- best({tidy(fit, conf.int = TRUE); glance(fit)})

cat(sprintf("n = %g, %d events, 3 strata; step kept %s; best of %d runs\n", n, sum(d$status),
            paste(attr(chosen$terms, "term.labels"), collapse = " + "), reps))
cat(sprintf("%-18s %8.3f s  %6.2f x fit\n", names(timings), timings, timings / timings[["fit"]]),
    sep = "")
