# Reads a data file written by gen_data (a header of n, p and the number of
# strata, then time, status, strata and the covariates by column) into the
# arguments of a fit: time, status, strata, covar (n x p), a zero offset and
# unit weights.
read_bench_data <- function(file)
{
  con <- file(file, "rb")
  on.exit(close(con))
  head <- readBin(con, "integer", 3L, size = 4L)
  n <- head[1]; p <- head[2]
  time <- readBin(con, "double", n, size = 8L)
  status <- readBin(con, "integer", n, size = 4L)
  strata <- readBin(con, "integer", n, size = 4L)
  covar <- readBin(con, "double", n * p, size = 8L)
  dim(covar) <- c(n, p)
  list(n = n, p = p, time = time, status = status, strata = strata, covar = covar,
       offset = rep(0, n), weights = rep(1, n))
}
