# Interrupt check: a child R process starts a fit that would run for hours
# (large n, no convergence test it can pass, an iteration limit near
# 2^31), the parent sends it SIGINT, and the child must come back from the
# native call with an interrupt condition, then fit a smaller model whose
# result must equal, bit for bit, the same fit in a fresh process.
#
#   Rscript tools/interrupt.R LIBRARY [--valgrind] [--counting]
# With --valgrind the interrupted child runs under memcheck, which must
# report no error and nothing definitely lost. With --counting the fits are
# those of the companion library, on the same rows entered as (start, stop].
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L)
  stop("usage: Rscript tools/interrupt.R LIBRARY [--valgrind]", call. = FALSE)
lib <- normalizePath(args[[1L]], mustWork = TRUE)
use_valgrind <- "--valgrind" %in% args
engine <- if ("--counting" %in% args) "counting" else "coxfit6"
out <- file.path("build", "interrupt")
dir.create(out, recursive = TRUE, showWarnings = FALSE)
out <- normalizePath(out)

child <- file.path(out, "child.R")
writeLines(c(
  'a <- commandArgs(trailingOnly = TRUE)',
  'lib <- a[[1]]; mode <- a[[2]]; dir <- a[[3]]; engine <- a[[4]]',
  'library(Noralix, lib.loc = lib)',
  'fit <- function(n, maxiter, eps, seed) {',
  '  set.seed(seed)',
  '  time <- sort(round(rexp(n), 2))',
  '  status <- as.integer(runif(n) < 0.6)',
  '  x <- matrix(rnorm(3 * n), n, 3)',
  '  if (engine == "counting")',
  '    return(.Call(Noralix:::C_interval_fit, maxiter, time - 1, time, status, x, seq_len(n),',
  '                 numeric(n), rep(1, n), c(integer(n - 1), 1L), seq_len(n) - 1L, 1L, eps,',
  '                 1e-9, numeric(3), 1L))',
  '  .Call("coxfit6", maxiter, time, status, x, numeric(n), rep(1, n), integer(n),',
  '        1L, eps, 1e-9, numeric(3), 1L, PACKAGE = "Noralix")',
  '}',
  'if (mode == "interrupt") {',
  '  n <- as.integer(a[[5]])',
  '  outcome <- tryCatch({',
  '    writeLines(as.character(Sys.getpid()), file.path(dir, "pid"))',
  # A negative eps is never met, so only the iteration limit would end it.
  '    fit(n, .Machine$integer.max, -1, 1)',
  '    "FINISHED"',
  '  }, interrupt = function(e) "INTERRUPTED")',
  '  cat(outcome, "\\n")',
  '}',
  'saveRDS(fit(5000L, 30L, 1e-9, 2), file.path(dir, paste0(mode, ".rds")))',
  'cat("DONE\\n")'
), child)

unlink(file.path(out, c("pid", "interrupt.rds", "fresh.rds", "interrupt.out", "memcheck.log")))
n_big <- if (use_valgrind) 20000L else 400000L
if (use_valgrind) {
  cmd <- "R"
  vg <- paste0("valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1 --log-file=",
               file.path(out, "memcheck.log"))
  cargs <- c("-d", shQuote(vg), "--vanilla", "--no-echo", "-f", child, "--args", lib,
             "interrupt", out, engine, n_big)
} else {
  cmd <- file.path(R.home("bin"), "Rscript")
  cargs <- c("--vanilla", child, lib, "interrupt", out, engine, n_big)
}
t0 <- proc.time()[["elapsed"]]
system2(cmd, cargs, wait = FALSE, stdout = file.path(out, "interrupt.out"),
        stderr = file.path(out, "interrupt.out"))

wait_for <- function(cond, limit, what) {
  start <- proc.time()[["elapsed"]]
  while (!cond()) {
    if (proc.time()[["elapsed"]] - start > limit) {
      cat(readLines(file.path(out, "interrupt.out"), warn = FALSE), sep = "\n")
      stop("timed out waiting for ", what, call. = FALSE)
    }
    Sys.sleep(0.1)
  }
}
pid_file <- file.path(out, "pid")
wait_for(function() file.exists(pid_file) && length(readLines(pid_file, warn = FALSE)) == 1L,
         if (use_valgrind) 600 else 120, "the child to start its fit")
pid <- as.integer(readLines(pid_file))
# Long enough to be well inside the native call, which checks for an
# interrupt once per iteration.
Sys.sleep(if (use_valgrind) 20 else 2)
alive <- tools::pskill(pid, 0L)
if (!alive) stop("the child ended before it was interrupted", call. = FALSE)
tools::pskill(pid, tools::SIGINT)
t_int <- proc.time()[["elapsed"]]
wait_for(function() any(grepl("DONE", readLines(file.path(out, "interrupt.out"), warn = FALSE))),
         if (use_valgrind) 900 else 120, "the child to finish after the interrupt")
# Let the process (and valgrind's leak check) finish.
wait_for(function() !tools::pskill(pid, 0L), if (use_valgrind) 600 else 60, "the child to exit")
t_done <- proc.time()[["elapsed"]]

log <- readLines(file.path(out, "interrupt.out"), warn = FALSE)
problems <- character(0)
if (!any(grepl("^INTERRUPTED", log)))
  problems <- c(problems, "the native call did not return an interrupt condition to the caller")

fresh <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", child, lib, "fresh", out, engine),
                 stdout = TRUE, stderr = TRUE)
after <- readRDS(file.path(out, "interrupt.rds"))
again <- readRDS(file.path(out, "fresh.rds"))
if (!identical(after, again))
  problems <- c(problems, "the fit after the interrupt differs from the same fit in a fresh process")

if (use_valgrind) {
  mc <- readLines(file.path(out, "memcheck.log"), warn = FALSE)
  num <- function(pattern) {
    hit <- regmatches(mc, regexpr(pattern, mc))
    if (!length(hit)) return(NA_real_)
    as.numeric(gsub("[^0-9]", "", sub(":.*?([0-9,]+).*", "\\1", hit[length(hit)], perl = TRUE)))
  }
  errors <- num("ERROR SUMMARY: [0-9,]+")
  lost <- num("definitely lost: [0-9,]+")
  if (is.na(lost)) lost <- 0
  cat(grep("ERROR SUMMARY|definitely lost", mc, value = TRUE), sep = "\n")
  if (is.na(errors) || errors > 0 || lost > 0)
    problems <- c(problems, sprintf("memcheck: %s errors, %s bytes definitely lost (%s)",
                                    format(errors), format(lost), file.path(out, "memcheck.log")))
}

cat(sprintf("interrupted %.1f s after the child started (n = %d); the child was done %.1f s later\n",
            t_int - t0, n_big, t_done - t_int))
if (length(problems)) {
  cat(log, sep = "\n")
  cat("interrupt check failed:\n", paste0("  ", problems, "\n"), sep = "")
  quit(status = 1L)
}
cat(sprintf("interrupt (%s): 1 passed, 0 failed\n", engine))
