# The inputs of the stored fits (fixtures/stored-fits.rds, written by
# tools/make-stored-fits.R): coxfit6 argument lists over both tie methods,
# strata, weights, offsets, scaling on and off, widths 0 to 70 and 257,
# untied and heavily tied times and a few iteration limits, drawn from
# fixed seeds so that only the results need storing.
stored_fit_case <- function(seed, n, p, ties, nstrata, weighted, offsets, method,
                            scaleflag, maxiter = 25L, init_scale = 0) {
    set.seed(seed)
    time <- switch(ties,
                   none = runif(n, 0, 100),
                   some = as.double(sample.int(n %/% 3 + 1L, n, replace = TRUE)),
                   heavy = as.double(sample.int(52L, n, replace = TRUE)),
                   few = as.double(sample.int(4L, n, replace = TRUE)))
    status <- as.integer(runif(n) < 0.7)
    strata <- sample.int(nstrata, n, replace = TRUE)
    x <- matrix(0, n, p)
    for (j in seq_len(p)) {
        x[, j] <- switch(j %% 4 + 1,
                         rnorm(n),
                         as.double(runif(n) < 0.4),
                         3 * rnorm(n) + 10,
                         rexp(n))
    }
    # Keep the information positive definite on small data.
    x <- x / 2
    weights <- if (weighted) runif(n, 0.2, 2.2) else rep(1, n)
    if (weighted) weights[runif(n) < 0.05] <- 0
    offset <- if (offsets) rnorm(n, 0, 0.3) else numeric(n)
    ord <- order(strata, time)
    lab <- strata[ord]
    marks <- as.integer(c(lab[-1] != lab[-n], TRUE))
    init <- if (init_scale > 0) rnorm(p, 0, init_scale / sqrt(p + 1)) else numeric(p)
    list(maxiter = as.integer(maxiter), time = time[ord], status = status[ord],
         covar = x[ord, , drop = FALSE], offset = offset[ord],
         weights = weights[ord], strata = marks, method = as.integer(method),
         eps = 1e-9, toler = 1e-9, init = init, scaleflag = as.integer(scaleflag))
}

stored_fit_cases <- function() {
    # The caller's random stream is left as it was.
    old_seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
    on.exit(if (is.null(old_seed)) rm(".Random.seed", envir = globalenv())
            else assign(".Random.seed", old_seed, globalenv()))
    grid <- expand.grid(p = c(0, 1, 2, 3, 5, 8, 10, 17, 20, 33, 50, 64, 65, 70),
                        ties = c("none", "some", "heavy", "few"),
                        method = 0:1, stringsAsFactors = FALSE)
    cases <- list()
    for (i in seq_len(nrow(grid))) {
        g <- grid[i, ]
        n <- max(60L, 6L * g$p + 40L)
        cases[[length(cases) + 1L]] <- stored_fit_case(
            seed = 1000L + i, n = n, p = g$p, ties = g$ties,
            nstrata = c(1L, 1L, 3L, 7L)[i %% 4 + 1L], weighted = i %% 3 != 0,
            offsets = i %% 2 == 0, method = g$method, scaleflag = (i %/% 2) %% 2,
            init_scale = if (i %% 5 == 0) 0.5 else 0)
    }
    extra <- list(
        stored_fit_case(7001L, 120L, 257L, "some", 1L, TRUE, TRUE, 1L, 1L, maxiter = 2L),
        stored_fit_case(7002L, 120L, 257L, "heavy", 2L, FALSE, FALSE, 0L, 0L, maxiter = 2L),
        stored_fit_case(7003L, 400L, 6L, "few", 1L, TRUE, TRUE, 1L, 1L, maxiter = 0L),
        stored_fit_case(7004L, 400L, 6L, "heavy", 5L, TRUE, FALSE, 0L, 0L, maxiter = 1L),
        stored_fit_case(7005L, 300L, 12L, "some", 2L, TRUE, TRUE, 1L, 0L, maxiter = 3L,
                        init_scale = 2),
        stored_fit_case(7006L, 2000L, 4L, "few", 1L, FALSE, TRUE, 1L, 1L),
        stored_fit_case(7007L, 2000L, 10L, "heavy", 1L, TRUE, FALSE, 0L, 1L))
    c(cases, extra)
}

# A few checksums over a case's inputs: a change in R's random number
# streams shows up here rather than as a puzzling difference of results.
# They are taken over the bytes of each vector, as exact sums of small
# integers: sum() of doubles accumulates in extended precision where the
# machine has it, and a run under an emulator without it would see other
# sums of the same inputs.
stored_fit_fingerprint <- function(a) {
    c(n = length(a$time), p = NCOL(a$covar), time = byte_checksum(a$time),
      covar = byte_checksum(a$covar), weights = byte_checksum(a$weights),
      offset = byte_checksum(a$offset), status = sum(a$status), strata = sum(a$strata),
      init = byte_checksum(a$init))
}

byte_checksum <- function(v) {
    b <- as.integer(writeBin(as.double(v), raw(), endian = "little"))
    sum(as.double(b) * (seq_along(b) %% 65521L + 1))
}
