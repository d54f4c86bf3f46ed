# Runs the package's testthat suite (or the files whose names match a
# pattern) against the package installed in a given library, and exits
# non-zero when any test fails or errors.
#
#   Rscript tools/run-tests.R LIBRARY [FILTER]
#
# FILTER is a regular expression on the part of the file name between
# "test-" and ".R", as testthat's own filter.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L)
  stop("usage: Rscript tools/run-tests.R LIBRARY [FILTER]", call. = FALSE)
lib <- normalizePath(args[[1L]], mustWork = TRUE)
filter <- if (length(args) >= 2L && nzchar(args[[2L]])) args[[2L]] else NULL

.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(testthat)
  library(Noralix, lib.loc = lib)
})
loaded_from <- normalizePath(dirname(getNamespaceInfo("Noralix", "path")))
if (loaded_from != lib)
  stop("Noralix was loaded from ", loaded_from, ", not from ", lib, call. = FALSE)

# This script's own path, whether R was started with --file=PATH or -f PATH.
all_args <- commandArgs(FALSE)
here <- sub("^--file=", "", grep("^--file=", all_args, value = TRUE))
if (!length(here)) here <- all_args[which(all_args == "-f")[1L] + 1L]
test_path <- file.path(dirname(normalizePath(here)), "..", "tests", "testthat")
res <- test_dir(test_path, package = "Noralix", load_package = "installed",
                filter = filter, stop_on_failure = FALSE,
                reporter = ProgressReporter$new(show_praise = FALSE))
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
skipped <- sum(df$skipped)
cat(sprintf("\ntestthat: %d passed, %d failed, %d skipped\n",
            sum(df$passed), failed, skipped))
quit(status = if (failed > 0) 1L else 0L)
