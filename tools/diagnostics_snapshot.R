# Saves the output of every diagnostic, curve and prediction on a set of fits,
# for comparing two builds of the package value by value:
#
#   Rscript --vanilla tools/diagnostics_snapshot.R LIBRARY OUT.rds
#   Rscript --vanilla tools/diagnostics_snapshot.R --compare A.rds B.rds
#
# The comparison prints, per output, whether it is identical and otherwise
# the largest difference relative to the output's own scale.
args <- commandArgs(trailingOnly = TRUE)

compare <- function(a, b)
{
    flat <- function(x, prefix = "") {
        if (is.list(x) && !is.data.frame(x)) {
            out <- list()
            for (nm in names(x)) out <- c(out, flat(x[[nm]], paste0(prefix, "/", nm)))
            return(out)
        }
        setNames(list(x), prefix)
    }
    fa <- flat(a)
    fb <- flat(b)
    worst <- 0
    for (nm in union(names(fa), names(fb))) {
        x <- fa[[nm]]
        y <- fb[[nm]]
        if (identical(x, y))
            next
        if (inherits(x, "error") || inherits(y, "error")) {
            cat(sprintf("%-60s DIFFERENT: %s / %s\n", nm, conditionMessage(x), conditionMessage(y)))
            worst <- Inf
            next
        }
        num <- function(v) if (is.data.frame(v)) unlist(lapply(v, function(c) if (is.factor(c)) as.integer(c) else as.double(c)), use.names = FALSE) else suppressWarnings(as.double(unclass(v)))
        same_shape <- identical(dim(x), dim(y)) && identical(length(x), length(y)) &&
            identical(names(x), names(y))
        u <- num(x)
        v <- num(y)
        if (!same_shape || length(u) != length(v) || !identical(is.na(u), is.na(v))) {
            cat(sprintf("%-60s DIFFERENT in shape or missing values\n", nm))
            worst <- Inf
            next
        }
        ok <- !is.na(u)
        scale <- max(abs(u[ok]), .Machine$double.xmin)
        rel <- max(abs(u[ok] - v[ok]) / pmax(abs(u[ok]), 1e-300), 0)
        rel_scale <- max(abs(u[ok] - v[ok]), 0) / scale
        if (rel == 0 && rel_scale == 0) {
            cat(sprintf("%-60s same values, attributes differ\n", nm))
            next
        }
        worst <- max(worst, rel_scale)
        cat(sprintf("%-60s max rel diff %.3g (elementwise), %.3g (of scale)\n", nm, rel, rel_scale))
    }
    cat(sprintf("largest difference relative to the scale: %.3g\n", worst))
}

if (length(args) == 3L && args[[1L]] == "--compare") {
    compare(readRDS(args[[2L]]), readRDS(args[[3L]]))
    quit(status = 0L)
}
stopifnot(length(args) == 2L)
.libPaths(c(args[[1L]], .libPaths()))
suppressPackageStartupMessages(library(Noralix, lib.loc = args[[1L]]))

set.seed(20261222)
r <- rossi
r$w <- round(runif(nrow(r), 0.2, 3), 2)
r$off <- rnorm(nrow(r), sd = 0.1)
r$grp <- factor(sample(c("a", "b", "c"), nrow(r), replace = TRUE))
f <- cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio
pw <- cox_split(rossi, cut = c(10, 20, 30, 40), time = "week", event = "arrest", id = "id")
pw$wt <- r$w[pw$id]
tied <- data.frame(time = rep(1:6, each = 10), status = rep(c(1, 1, 1, 0, 1), 12),
                   x = rep(c(0, 1, 2, 0.5, -1), 12), z = rnorm(60),
                   g = rep(c("u", "v"), 30))

fits <- list(
    efron = cox_fit(f, data = r),
    breslow = cox_fit(f, data = r, ties = "breslow"),
    strata = cox_fit(cbind(week, arrest) ~ age + prio + fin, data = r, strata = interaction(wexp, mar)),
    weights = cox_fit(f, data = r, weights = w),
    offset = cox_fit(cbind(week, arrest) ~ age + prio + offset(off), data = r),
    both = cox_fit(cbind(week, arrest) ~ age + prio + fin + offset(off), data = r, weights = w,
                   strata = grp, ties = "breslow"),
    robust = cox_fit(cbind(week, arrest) ~ age + prio + fin, data = r, robust = TRUE),
    counting = cox_fit(cbind(start, week, arrest) ~ fin + age + prio, data = pw, cluster = id),
    counting_strata = cox_fit(cbind(start, week, arrest) ~ age + prio, data = pw,
                              strata = wexp, weights = wt, ties = "breslow"),
    tied = cox_fit(cbind(time, status) ~ x + z, data = tied),
    tied_strata = cox_fit(cbind(time, status) ~ x + z, data = tied, strata = g, ties = "breslow"))

safe <- function(expr) tryCatch(expr, error = function(e) e)
profiles_of <- function(fit, data, n = 3) data[c(1, 7, 50)[seq_len(n)], , drop = FALSE]
datasets <- list(efron = r, breslow = r, strata = r, weights = r, offset = r, both = r,
                 robust = r, counting = pw, counting_strata = pw, tied = tied, tied_strata = tied)
types <- c("martingale", "deviance", "score", "schoenfeld", "scaledsch", "dfbeta", "dfbetas")
out <- list()
for (nm in names(fits)) {
    fit <- fits[[nm]]
    dat <- datasets[[nm]]
    o <- list(coef = coef(fit), var = vcov(fit))
    for (ty in types)
        o[[paste0("resid_", ty)]] <- safe(residuals(fit, ty))
    if (nm %in% c("counting", "counting_strata"))
        for (ty in c("martingale", "deviance", "score", "dfbeta", "dfbetas"))
            o[[paste0("collapse_", ty)]] <- safe(residuals(fit, ty, collapse = pw$id))
    o$baseline <- safe(cox_baseline(fit))
    o$baseline_raw <- safe(cox_baseline(fit, centered = FALSE))
    nd <- profiles_of(fit, dat)
    o$surv <- safe(unclass(cox_survival(fit, nd)))
    o$surv_times <- safe(unclass(cox_survival(fit, nd, times = c(0.5, 3, 10, 25, 52, 60))))
    o$surv_summary <- safe(summary(cox_survival(fit, nd), times = c(2, 5, 30)))
    o$surv_default <- safe(unclass(cox_survival(fit)))
    if (!is.null(fit$strata)) {
        cross <- nd
        strata_vars <- c("wexp", "mar", "grp", "g")
        cross <- cross[, setdiff(names(cross), strata_vars), drop = FALSE]
        o$surv_crossed <- safe(unclass(cox_survival(fit, cross)))
    }
    for (ty in c("lp", "risk", "expected")) {
        o[[paste0("predict_", ty)]] <- safe(predict(fit, type = ty, se.fit = TRUE))
        o[[paste0("predict_new_", ty)]] <- safe(predict(fit, newdata = nd, type = ty, se.fit = TRUE))
    }
    o$predict_survival <- safe(predict(fit, type = "survival", se.fit = TRUE))
    o$predict_survival_times <- safe(predict(fit, newdata = nd, type = "survival",
                                             times = c(5, 20, 40), se.fit = TRUE))
    for (tr in c("km", "rank", "identity", "log"))
        o[[paste0("ph_", tr)]] <- safe(unclass(suppressWarnings(ph_test(fit, transform = tr)))[c("table", "x", "y", "time", "weights")])
    o$concordance <- safe(unclass(concordance(fit)))
    out[[nm]] <- o
}
rw <- r
km <- list(
    plain = km_fit(cbind(week, arrest) ~ fin, data = r),
    weighted = km_fit(cbind(week, arrest) ~ fin + wexp, data = r, weights = w),
    all = km_fit(cbind(week, arrest) ~ 1, data = r, conf.type = "log-log"),
    tied = km_fit(cbind(time, status) ~ g, data = tied, conf.type = "plain"))
out$km <- lapply(km, function(k) list(obj = unclass(k), summary = summary(k, times = c(1, 3, 10, 30)),
                                      quantile = quantile(k)))
out$logrank <- list(
    plain = unclass(logrank_test(cbind(week, arrest) ~ fin, data = r)),
    strata = unclass(logrank_test(cbind(week, arrest) ~ fin + race, data = r, strata = wexp)),
    weighted = unclass(logrank_test(cbind(week, arrest) ~ grp, data = r, weights = w)),
    fh = unclass(logrank_test(cbind(week, arrest) ~ fin, data = r, rho = 1, gamma = 0.5)),
    tied = unclass(logrank_test(cbind(time, status) ~ g, data = tied)))
out$logrank <- lapply(out$logrank, function(x) { x$call <- NULL; x })
late <- transform(r, entry = pmin(week - 1, (seq_len(nrow(r)) %% 7)))
out$intervals <- list(
    km = safe(unclass(km_fit(cbind(start, week, arrest) ~ fin, data = pw))),
    km_late = safe(unclass(km_fit(cbind(entry, week, arrest) ~ wexp, data = late, weights = w))),
    logrank = safe(unclass(logrank_test(cbind(start, week, arrest) ~ fin, data = pw,
                                        strata = wexp))),
    logrank_late = safe(unclass(logrank_test(cbind(entry, week, arrest) ~ grp, data = late,
                                             weights = w, rho = 1))))
strip_calls <- function(x) {
    if (is.list(x) && !is.data.frame(x)) {
        x$call <- NULL
        x[] <- lapply(x, strip_calls)
    }
    x
}
out <- strip_calls(out)
saveRDS(out, args[[2L]])
cat("saved", args[[2L]], "\n")
