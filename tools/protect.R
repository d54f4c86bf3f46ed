# Protection check of the native routine: every call runs once normally and
# once under gctorture(TRUE), where each allocation collects garbage, so an
# object the routine failed to protect is reclaimed (and, in the sanitizer
# build, its memory poisoned) while still in use. The inputs reach every way
# out of the fit; each must give the same value under torture as without.
# R reports an unbalanced protection stack on standard error as "stack
# imbalance", which tools/protect.sh looks for.
#
#   Rscript tools/protect.R LIBRARY
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript tools/protect.R LIBRARY", call. = FALSE)
lib <- normalizePath(args[[1L]], mustWork = TRUE)
library(Noralix, lib.loc = lib)
if (normalizePath(dirname(getNamespaceInfo("Noralix", "path"))) != lib)
  stop("Noralix was not loaded from ", lib, call. = FALSE)
# R checks the balance of the protection stack around .Call in the
# interpreter; keep the calls below out of the byte-code compiler.
invisible(compiler::enableJIT(0))

set.seed(20240611)
n <- 40L
time <- sort(round(rexp(n), 1))
status <- as.integer(runif(n) < 0.7)
x <- matrix(rnorm(2 * n), n, 2, dimnames = list(NULL, c("a", "b")))
wt <- runif(n, 0.5, 2)
off <- rnorm(n, sd = 0.1)
groups <- rep(1:2, each = n / 2)
time2 <- unlist(lapply(split(round(rexp(n), 1), groups), sort), use.names = FALSE)
strata2 <- as.integer(c(diff(groups) != 0, 1))
# The first Newton step pushes observation 1, alone at the earliest time and
# already near exp()'s limit through its offset, past it: the trial is not
# finite and the fit goes back to the start, which then counts as converged.
time_nf <- time
time_nf[1] <- time[2] - 0.05
status_nf <- status
status_nf[1] <- 1L
x_nf <- matrix(ifelse(status_nf == 1L, 1, -1) + rnorm(n, sd = 0.5))
x_nf[1] <- 5
off_nf <- c(709, numeric(n - 1))

valid <- function(maxiter = 20L, time. = time, status. = status, covar = x, offset = numeric(n),
                  weights = rep(1, n), strata = integer(n), method = 1L, eps = 1e-9,
                  toler = 1e-10, init = c(a = 0, b = 0), scaleflag = 0L)
  list(maxiter = maxiter, time = time., status = status., covar = covar, offset = offset,
       weights = weights, strata = strata, method = method, eps = eps, toler = toler,
       init = init, scaleflag = scaleflag)

# name, arguments, whether covar is passed unshared, and what the result
# must show for the case to reach its path ("error" for the error paths).
cases <- list(
  list("converged, Efron, scaled", valid(scaleflag = 1L),
       FALSE, function(r) r$flag == 2L && r$iter < 20L),
  list("converged, unshared covar", valid(scaleflag = 1L),
       TRUE, function(r) r$flag == 2L && r$iter < 20L),
  list("converged, Breslow, strata, weights, offset",
       valid(time. = time2, strata = strata2, method = 0L, weights = wt, offset = off),
       FALSE, function(r) r$flag == 2L && r$iter < 20L),
  list("converged, unshared, strata, scaled",
       valid(time. = time2, strata = strata2, weights = wt, scaleflag = 1L),
       TRUE, function(r) r$flag == 2L && r$iter < 20L),
  list("iteration limit", valid(maxiter = 2L),
       FALSE, function(r) r$flag == 1000L && r$iter == 2L),
  list("no events", valid(status. = integer(n)),
       FALSE, function(r) r$flag == 1000L && r$iter == 20L),
  list("maxiter 0", valid(maxiter = 0L),
       FALSE, function(r) r$iter == 0L && r$loglik[1] == r$loglik[2]),
  list("negative maxiter", valid(maxiter = -5L),
       TRUE, function(r) r$flag == 1000L && r$iter == 1L),
  list("non-finite start", valid(init = c(a = 800, b = 0)),
       FALSE, function(r) !is.finite(r$loglik[1]) && r$iter == 0L),
  list("non-finite trial",
       valid(maxiter = 1L, time. = time_nf, status. = status_nf, covar = x_nf, offset = off_nf,
             init = 0),
       FALSE, function(r) r$iter == 2L && r$flag == 1L && r$coef == 0),
  list("p = 0", valid(covar = x[, 0, drop = FALSE], init = numeric(0)),
       FALSE, function(r) length(r$coef) == 0L && r$flag == 0L),
  list("p = 0, unshared", valid(covar = x[, 0, drop = FALSE], init = numeric(0), maxiter = 0L),
       TRUE, function(r) length(r$coef) == 0L && r$iter == 0L),
  list("singular covar", valid(covar = cbind(x, a2 = 2 * x[, 1]), init = numeric(3)),
       FALSE, function(r) r$flag == 2L),
  list("offset not double", valid(offset = integer(n)), FALSE, "error"),
  list("no observations", valid(offset = numeric(0)), FALSE, "error"),
  list("time too short", valid(time. = time[-1]), FALSE, "error"),
  list("status character", valid(status. = as.character(status)), FALSE, "error"),
  list("covar with too few rows", valid(covar = x[-1, ]), FALSE, "error"),
  list("weights integer", valid(weights = rep(1L, n)), FALSE, "error"),
  list("strata double", valid(strata = numeric(n)), FALSE, "error"),
  list("maxiter empty", valid(maxiter = integer(0)), FALSE, "error"),
  list("method NA", valid(method = NA_integer_), FALSE, "error"),
  list("eps NaN", valid(eps = NaN), FALSE, "error"),
  list("eps of 1", valid(eps = 1), FALSE, "error"),
  list("toler a list", valid(toler = list(1e-10)), FALSE, "error"),
  list("init too short", valid(init = 0), FALSE, "error"),
  list("scaleflag NULL", valid(scaleflag = NULL), FALSE, "error"),
  list("NaN time", valid(time. = replace(time, 7, NaN)), FALSE, "error"),
  list("descending times", valid(time. = rev(time)), FALSE, "error")
)

call_fit <- function(a, unshared) {
  if (unshared)
    .Call("coxfit6", a$maxiter, a$time, a$status, a$covar + 0, a$offset, a$weights,
          a$strata, a$method, a$eps, a$toler, a$init, a$scaleflag, PACKAGE = "Noralix")
  else
    .Call("coxfit6", a$maxiter, a$time, a$status, a$covar, a$offset, a$weights,
          a$strata, a$method, a$eps, a$toler, a$init, a$scaleflag, PACKAGE = "Noralix")
}

# An error becomes a "fit_error" value, so that both ways out compare.
outcome <- function(call, torture) {
  tryCatch({
    gctorture(torture)
    r <- call()
    gctorture(FALSE)
    r
  }, error = function(e) {
    gctorture(FALSE)
    structure(conditionMessage(e), class = "fit_error")
  })
}

# Runs one case as it is and under gctorture, prints a line for it and
# returns its problems: it must reach its path (for "error", raise one) and
# give the same value under torture.
judge <- function(name, call, reach) {
  plain <- outcome(call, FALSE)
  tortured <- outcome(call, TRUE)
  is_error <- inherits(plain, "fit_error")
  path <- if (is.list(plain) && !is.null(plain$iter)) sprintf("iter %d flag %d", plain$iter, plain$flag)
          else "result"
  found <- character(0)
  if (identical(reach, "error")) {
    if (!is_error) found <- "returned instead of raising an error"
  } else if (is_error) {
    found <- paste("raised", unclass(plain))
  } else if (!isTRUE(reach(plain))) {
    found <- paste0("does not reach its path (", path, ")")
  }
  if (!identical(plain, tortured))
    found <- c(found, "differs under gctorture")
  cat(sprintf("%-45s %s\n", name, if (is_error) "error" else path))
  if (length(found)) paste0(name, ": ", found) else character(0)
}

problems <- character(0)
for (cs in cases)
  problems <- c(problems, judge(cs[[1]], function() call_fit(cs[[2]], cs[[3]]), cs[[4]]))

# The companion's fit of (start, stop] rows, through its registered
# symbol: the same check over the ways out of its driver and walk.
interval_fit <- getFromNamespace("C_interval_fit", "Noralix")
start <- round(runif(n, 0, 0.5), 2)
stop_t <- start + time + 0.01
ord_i <- order(stop_t)
layout <- function(strata = NULL) {
  g <- if (is.null(strata)) integer(n) else strata
  o <- order(g, stop_t)
  sg <- g[o]
  list(o = o, marks = c(as.integer(sg[-1L] != sg[-n]), 1L),
       by_start = order(sg, start[o]) - 1L)
}
plain_layout <- layout()
strata_layout <- layout(groups)
ivalid <- function(maxiter = 20L, lay = plain_layout, status. = status, covar = x,
                   offset = numeric(n), weights = rep(1, n), method = 1L,
                   init = c(0, 0), scaleflag = 0L, start. = start)
  list(maxiter, start.[lay$o], stop_t[lay$o], status.[lay$o], covar, lay$o, offset[lay$o],
       weights[lay$o], lay$marks, lay$by_start, method, 1e-9, 1e-10, init, scaleflag)
# A late mass of heavy rows leaves the risk set before the early events:
# the walk rebuilds its sums there.
late <- c(rep(5, n - 5), numeric(5))
late_stop <- c(5 + time[seq_len(n - 5)] + 0.01, 0.2, 0.3, 0.4, 0.5, 9)
late_status <- c(status[seq_len(n - 5)], 1L, 1L, 1L, 1L, 0L)
late_o <- order(late_stop)
late_args <- list(20L, late[late_o], late_stop[late_o], late_status[late_o], x, late_o,
                  numeric(n), c(rep(10, n - 5), rep(1, 5))[late_o], c(integer(n - 1), 1L),
                  order(late[late_o]) - 1L, 1L, 1e-9, 1e-10, c(0, 0), 1L)
icases <- list(
  list("intervals: converged, Efron, scaled", ivalid(scaleflag = 1L),
       function(r) r$flag == 2L && r$iter < 20L),
  list("intervals: Breslow, strata, weights, offset",
       ivalid(lay = strata_layout, method = 0L, weights = wt, offset = off),
       function(r) r$flag == 2L && r$iter < 20L),
  list("intervals: sums rebuilt", late_args, function(r) r$flag == 2L),
  list("intervals: iteration limit", ivalid(maxiter = 2L),
       function(r) r$flag == 1000L && r$iter == 2L),
  list("intervals: maxiter 0", ivalid(maxiter = 0L), function(r) r$iter == 0L),
  list("intervals: non-finite start", ivalid(init = c(800, 0)),
       function(r) !is.finite(r$loglik[1]) && r$iter == 0L),
  list("intervals: non-finite trial",
       list(20L, rep(-1, n), time_nf, status_nf, x_nf, seq_len(n), off_nf, rep(1, n),
            c(integer(n - 1), 1L), seq_len(n) - 1L, 1L, 1e-9, 1e-10, 0, 0L),
       function(r) is.finite(r$loglik[2])),
  list("intervals: p = 0", ivalid(covar = x[, 0, drop = FALSE], init = numeric(0)),
       function(r) length(r$coef) == 0L),
  list("intervals: start not below stop", ivalid(start. = stop_t), "error"),
  list("intervals: by_start repeats a row",
       replace(ivalid(), 10, list(replace(plain_layout$by_start, 2, plain_layout$by_start[1]))),
       "error"),
  list("intervals: init too short", ivalid(init = 0), "error"))

# The risk-set sums and the concordance of the companion.
risk_sets <- getFromNamespace("C_interval_risk_sets", "Noralix")
concordance_routine <- getFromNamespace("C_interval_concordance", "Noralix")
sums_args <- function(a) c(a[c(2:10, 11L, 14L)], list(1L))
conc_args <- list(cbind(start, stop_t, status), wt, round(x[, 1], 1), NULL, NULL, NULL)
icases <- c(icases, list(
  list("risk sets: strata, weights, offset",
       sums_args(ivalid(lay = strata_layout, weights = wt, offset = off, init = c(0.2, -0.1))),
       function(r) is.matrix(r) && ncol(r) > 0L, risk_sets),
  list("risk sets: rebuilt sums", sums_args(late_args), function(r) is.matrix(r), risk_sets),
  list("risk sets: beta not finite", sums_args(ivalid(init = c(NaN, 0))), "error", risk_sets),
  list("concordance: (start, stop]", conc_args, function(r) r[1] > 0 && r[1] < 1,
       concordance_routine),
  list("concordance: right-censored, unit weights, the time order given",
       list(cbind(stop_t, status), NULL, round(x[, 1], 1), NULL, ord_i, NULL),
       function(r) r[1] > 0 && r[1] < 1, concordance_routine),
  list("concordance: strata", replace(conc_args, 4, list(rep(1:2, length.out = n))),
       function(r) r[1] > 0 && r[1] < 1, concordance_routine),
  list("concordance: status out of range", replace(conc_args, 1, list(cbind(start, stop_t, 2))),
       "error", concordance_routine)))

# The Schoenfeld walk behind ph_test.
pass_routine <- getFromNamespace("C_schoenfeld_pass", "Noralix")
g_o <- order(groups, time2)
pass_args <- list(x, colMeans(x), g_o, time2, status, groups, wt * exp(off), wt, 1L,
                  cbind(time2, time2^2), which(status == 1L), NULL, NULL)
i_o <- order(groups, stop_t)
interval_pass_args <- list(x, colMeans(x), i_o, stop_t, status, groups, wt * exp(off), wt, 1L,
                           cbind(stop_t), which(status == 1L), start, order(groups, start))
icases <- c(icases, list(
  list("Schoenfeld walk: strata, weights, Efron", pass_args,
       function(r) all(is.finite(r$resid)) && all(dim(r$info) == c(3L, 2L)), pass_routine),
  list("Schoenfeld walk: (start, stop], Breslow", replace(interval_pass_args, 9, list(0L)),
       function(r) all(is.finite(r$resid)) && all(dim(r$info) == c(3L, 1L)), pass_routine),
  list("Schoenfeld walk: rows not events", replace(pass_args, 11, list(which(status == 0L))),
       "error", pass_routine)))
# The front end's row helpers.
rows_routine <- function(name) getFromNamespace(paste0("C_", name), "Noralix")
shuffled <- sample(n)
icases <- c(icases, list(
  list("row order: strata", list(time[shuffled], groups), function(r) length(r) == n,
       rows_routine("row_order")),
  list("row order: not finite", list(replace(time, 3, NaN), NULL), "error",
       rows_routine("row_order")),
  list("gathered rows: columns", list(list(x[, 1], status), shuffled, 2:1),
       function(r) identical(dim(r), c(n, 2L)), rows_routine("gathered_rows")),
  list("gathered rows: repeated row", list(x, replace(shuffled, 2, shuffled[1]), 1L),
       "error", rows_routine("gathered_rows")),
  list("covariate extremes", list(list(x[, 1], status)), function(r) length(r) == 2L,
       rows_routine("covariate_extremes")),
  list("permuted", list(status, shuffled), function(r) length(r) == n,
       rows_routine("permuted")),
  list("constant vector", list(n, 1), function(r) length(r) == n,
       rows_routine("constant_vector"))))

for (cs in icases) {
  routine <- if (length(cs) >= 4L) cs[[4]] else interval_fit
  problems <- c(problems, judge(cs[[1]], function() do.call(.Call, c(list(routine), cs[[2]])),
                                cs[[3]]))
}
cases <- c(cases, icases)

if (length(problems)) {
  cat("\nprotection check failed:\n", paste0("  ", problems, "\n"), sep = "")
  quit(status = 1L)
}
cat(sprintf("\nprotect: %d passed, 0 failed\n", length(cases)))
