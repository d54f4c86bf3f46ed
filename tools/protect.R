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

outcome <- function(a, unshared, torture) {
  tryCatch({
    gctorture(torture)
    r <- call_fit(a, unshared)
    gctorture(FALSE)
    r
  }, error = function(e) {
    gctorture(FALSE)
    structure(conditionMessage(e), class = "fit_error")
  })
}

problems <- character(0)
for (cs in cases) {
  name <- cs[[1]]; a <- cs[[2]]; unshared <- cs[[3]]; reach <- cs[[4]]
  plain <- outcome(a, unshared, FALSE)
  tortured <- outcome(a, unshared, TRUE)
  is_error <- inherits(plain, "fit_error")
  if (identical(reach, "error")) {
    if (!is_error) problems <- c(problems, paste0(name, ": returned instead of raising an error"))
  } else if (is_error) {
    problems <- c(problems, paste0(name, ": raised ", unclass(plain)))
  } else if (!isTRUE(reach(plain))) {
    problems <- c(problems, paste0(name, ": does not reach its path (iter ", plain$iter,
                                   ", flag ", plain$flag, ")"))
  }
  if (!identical(plain, tortured))
    problems <- c(problems, paste0(name, ": differs under gctorture"))
  cat(sprintf("%-45s %s\n", name, if (is_error) "error" else sprintf("iter %d flag %d", plain$iter, plain$flag)))
}

if (length(problems)) {
  cat("\nprotection check failed:\n", paste0("  ", problems, "\n"), sep = "")
  quit(status = 1L)
}
cat(sprintf("\nprotect: %d passed, 0 failed\n", length(cases)))
