# Every diagnostic on data with many small strata, as a ratio to the fit:
#   R_LIBS=<library with Noralix> Rscript bench/strata_bench.R [n] [strata] [limit]
# A method that takes longer than 'limit' seconds (default 120) is stopped and
# reported as such. Best of two runs.
library(Noralix)

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1L) as.numeric(args[1L]) else 2e5
K <- if (length(args) >= 2L) as.numeric(args[2L]) else 1e5
limit <- if (length(args) >= 3L) as.numeric(args[3L]) else 120
p <- 5L

set.seed(5)
x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
g <- sample(rep_len(seq_len(K), n))
rate <- exp(drop(x %*% seq(-0.4, 0.4, length.out = p)))
event_time <- rexp(n, rate)
censor_time <- rexp(n, 0.5)
d <- data.frame(x, time = round(pmin(event_time, censor_time), 2),
                status = as.integer(event_time <= censor_time), g = g)

seconds <- function(expr) {
    expr <- substitute(expr)
    env <- parent.frame()
    min(vapply(1:2, function(i) {
        setTimeLimit(elapsed = limit, transient = TRUE)
        on.exit(setTimeLimit(elapsed = Inf))
        t <- tryCatch(system.time(eval(expr, env))[["elapsed"]],
                      error = function(e) if (grepl("time limit", conditionMessage(e))) Inf
                                          else stop(e))
        t
    }, 0))
}

fit <- cox_fit(cbind(time, status) ~ x1 + x2 + x3 + x4 + x5 + strata(g), data = d)
t <- c(fit = seconds(cox_fit(cbind(time, status) ~ x1 + x2 + x3 + x4 + x5 + strata(g),
                             data = d)))
for (type in c("martingale", "deviance", "score", "schoenfeld", "scaledsch", "dfbeta"))
    t[paste("residuals", type)] <- seconds(residuals(fit, type = type))
for (type in c("lp", "risk", "terms", "expected"))
    t[paste("predict", type)] <- seconds(predict(fit, type = type))
t["predict expected, newdata"] <- seconds(predict(fit, newdata = d[1:1000, ], type = "expected"))
t["cox_baseline"] <- seconds(cox_baseline(fit))
prof <- d[1L, paste0("x", seq_len(p))]
t["cox_survival, 1 profile x all strata"] <- seconds(cox_survival(fit, prof))
t["cox_survival, 10 profiles, own stratum"] <- seconds(cox_survival(fit, d[1:10, ]))
t["ph_test"] <- seconds(ph_test(fit))
t["concordance"] <- seconds(concordance(fit))

cat(sprintf("n = %g, %g strata, p = %d, %d events; best of 2 runs, stopped after %g s\n",
            n, K, p, sum(d$status), limit))
cat(sprintf("%-40s %9.3f s %8.2f x fit\n", names(t), t, t / t[["fit"]]), sep = "")
