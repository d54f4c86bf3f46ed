# Times the Kaplan-Meier estimate, the log-rank tests and the plots on
# simulated data:
#   R_LIBS=<library with Noralix> Rscript bench/km_bench.R [n] [all]
# Prints seconds (elapsed, best of 'reps'); with "all" also the PH-test plot
# drawing every residual, for comparison with the thinned default.
library(Noralix)

args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1L) as.numeric(args[1L]) else 1e6
every <- length(args) >= 2L && args[2L] == "all"
reps <- 2L

set.seed(1)
group <- factor(sample(c("a", "b", "c", "d"), n, replace = TRUE))
site <- factor(sample(c("x", "y"), n, replace = TRUE))
x <- rnorm(n)
event_time <- rexp(n, exp(0.2 * as.integer(group) + 0.3 * x))
censor_time <- rexp(n, 0.5)
d <- data.frame(time = round(pmin(event_time, censor_time), 3),
                status = as.integer(event_time <= censor_time), group = group, site = site,
                x = x, w = runif(n, 0.5, 2))

best <- function(expr) {
    expr <- substitute(expr)
    env <- parent.frame()
    min(vapply(seq_len(reps), function(i) system.time(eval(expr, env))[["elapsed"]], 0))
}
to_png <- function(draw) {
    f <- tempfile(fileext = ".png")
    grDevices::png(f, width = 1200, height = 900)
    on.exit({ grDevices::dev.off(); unlink(f) })
    draw()
}

km <- km_fit(cbind(time, status) ~ group, data = d)
fit <- cox_fit(cbind(time, status) ~ x + group, data = d)
pt <- ph_test(fit)
timings <- c("km_fit, 4 groups" = best(km_fit(cbind(time, status) ~ group, data = d)),
             "km_fit, weighted" = best(km_fit(cbind(time, status) ~ group, data = d,
                                              weights = w)),
             "logrank_test" = best(logrank_test(cbind(time, status) ~ group, data = d)),
             "logrank, stratified, rho = 1" =
                 best(logrank_test(cbind(time, status) ~ group, data = d, strata = site,
                                   rho = 1)),
             "plot km, risk table" = best(to_png(function() plot(km, risk.table = TRUE))),
             "plot ph_test, 4 panels" = best(to_png(function() {
                 graphics::par(mfrow = c(2, 2))
                 plot(pt)
             })))
if (every)
    timings["plot ph_test, every point"] <- best(to_png(function() {
        graphics::par(mfrow = c(2, 2))
        plot(pt, max.points = Inf)
    }))

cat(sprintf("n = %g, %d events, %d distinct times; best of %d runs\n", n, sum(d$status),
            length(unique(d$time)), reps))
cat(sprintf("%-30s %8.3f s\n", names(timings), timings), sep = "")
