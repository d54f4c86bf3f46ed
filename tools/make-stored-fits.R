# Writes tests/testthat/fixtures/stored-fits.rds: the complete results of
# coxfit6 over the cases of tests/testthat/helper-stored-fits.R, with a
# fingerprint of each case's inputs. The file was made once by a build
# whose results are the reference; test-coxfit6-stored.R holds every later
# build to them bit for bit. Rerun only when a result is meant to change,
# and say so in the commit.
#
#   Rscript --vanilla tools/make-stored-fits.R LIBRARY
args <- commandArgs(trailingOnly = TRUE)
library(Noralix, lib.loc = args[[1L]])
source(file.path("tests", "testthat", "helper-stored-fits.R"))

cases <- stored_fit_cases()
fits <- lapply(cases, function(a)
  do.call(.Call, c(list("coxfit6"), unname(a), list(PACKAGE = "Noralix"))))
out <- file.path("tests", "testthat", "fixtures", "stored-fits.rds")
saveRDS(list(inputs = lapply(cases, stored_fit_fingerprint), fits = fits), out,
        compress = "xz")
cat("wrote", length(cases), "fits to", out, "\n")
