# Malformed calls of the companion's fit routine: each must come back as a
# well-formed result or as an R error that names the argument at fault, and
# must leave the caller's objects as they were. Under make sanitize and
# make valgrind this is the memory-safety check of its boundary.

interval_args <- function(seed) {
    set.seed(seed)
    n <- if (seed %% 7 == 0) sample(1:3, 1) else sample(17:40, 1)
    p <- sample(0:3, 1)
    groups <- sort(sample(seq_len(sample(1:3, 1)), n, replace = TRUE))
    start <- round(runif(n, 0, 2), 1)
    stop <- start + round(rexp(n), 1) + 0.1
    ord <- order(groups, stop)
    g <- groups[ord]
    list(maxiter = 20L, start = start[ord], stop = stop[ord],
         status = as.integer(runif(n) < 0.6), covar = matrix(rnorm(n * p), n, p),
         order = sample(n), offset = rnorm(n, sd = 0.1), weights = runif(n, 0.5, 2),
         marks = c(as.integer(g[-1L] != g[-n]), 1L),
         by_start = order(g, start[ord]) - 1L, method = sample(0:1, 1), eps = 1e-9,
         toler = 1e-10, init = rnorm(p, sd = 0.1), scaleflag = sample(0:1, 1))
}

interval_mutations <- list(
    null = function(v) NULL,
    list = function(v) as.list(v),
    character = function(v) as.character(v),
    double = function(v) as.double(v),
    integer = function(v) suppressWarnings(as.integer(v)),
    empty = function(v) v[0],
    shorter = function(v) v[-1],
    longer = function(v) c(v, v[1]),
    na = function(v) replace(v, 1, NA),
    huge = function(v) if (is.numeric(v)) replace(v, length(v), 1e308) else v,
    negative = function(v) if (is.numeric(v)) -abs(v) - 1 else v,
    reversed = function(v) rev(v),
    repeated = function(v) if (length(v) > 1) replace(v, 2, v[1]) else v,
    out_of_range = function(v) if (is.numeric(v)) replace(v, 1, length(v) + 5) else v)

# Every mutation of every argument of make_args(seed), for three seeds,
# through the routine: an R error naming an argument, or a result that
# check(result, args, label) accepts, and the arguments left as they were.
# The outcomes, "error" or "result", come back in order.
mutation_outcomes <- function(make_args, routine, check) {
    outcomes <- character()
    for (seed in 1:3) for (arg in names(make_args(1))) for (m in names(interval_mutations)) {
        a <- make_args(seed)
        a[arg] <- list(interval_mutations[[m]](a[[arg]]))
        kept <- a
        label <- sprintf("seed %d, %s %s", seed, arg, m)
        r <- tryCatch(suppressWarnings(do.call(.Call, c(list(routine), unname(a)))),
                      error = function(e) e)
        if (inherits(r, "error")) {
            expect_match(conditionMessage(r), "`[a-z_]+`", label = label)
            outcomes <- c(outcomes, "error")
        } else {
            check(r, a, label)
            outcomes <- c(outcomes, "result")
        }
        expect_identical(a, kept, label = label)
    }
    outcomes
}

test_that("every mutation of every argument returns a result or an error naming an argument", {
    outcomes <- mutation_outcomes(interval_args, Noralix:::C_interval_fit, function(r, a, label) {
        expect_named(r, c("coef", "means", "u", "imat", "loglik", "sctest", "iter", "flag"),
                     label = label)
        p <- NCOL(a$covar)
        expect_length(r$coef, p)
        expect_length(r$imat, p * p)
    })
    # both sides of the boundary are reached, or the table tests nothing
    expect_gt(sum(outcomes == "result"), 100)
    expect_gt(sum(outcomes == "error"), 100)
})

test_that("an order that repeats a row is refused, not read as a duplicated row", {
    a <- interval_args(2)
    a$order[2] <- a$order[1]
    expect_error(do.call(.Call, c(list(Noralix:::C_interval_fit), unname(a))),
                 sprintf("`order` must list every row once, but row %d appears twice", a$order[1]),
                 fixed = TRUE)
})

test_that("the risk-set sums routine takes the same mutations cleanly", {
    sums_args <- function(seed) {
        a <- interval_args(seed)
        c(a[c("start", "stop", "status", "covar", "order", "offset", "weights", "marks",
              "by_start", "method")], list(beta = a$init, squares = seed %% 2L))
    }
    outcomes <- mutation_outcomes(sums_args, Noralix:::C_interval_risk_sets, function(r, a, label) {
        p <- NCOL(a$covar)
        expect_true(is.matrix(r) && nrow(r) == 6L + 2L * p + (a$squares != 0) * p * (p + 1L),
                    label = label)
        # one column per (stratum, stop time) that holds an event
        block <- sprintf("%d %a", cumsum(c(1L, head(a$marks, -1L) %in% 1L)), a$stop)
        expect_identical(ncol(r), length(unique(block[!(a$status %in% 0L)])), label = label)
    })
    expect_gt(sum(outcomes == "result"), 80)
    expect_gt(sum(outcomes == "error"), 80)
})

test_that("the concordance routine takes the same mutations cleanly", {
    # (start, stop] rows for odd seeds, right-censored for even ones, in no
    # particular order, with the order by stop time the routine may take
    conc_args <- function(seed) {
        a <- interval_args(seed)
        n <- length(a$stop)
        shuffle <- sample(n)
        response <- if (seed %% 2L) cbind(a$start, a$stop, a$status) else cbind(a$stop, a$status)
        by_time <- order(a$stop[shuffle], method = "radix")
        list(response = response[shuffle, , drop = FALSE], weights = a$weights[shuffle],
             lp = round(rnorm(n), 1), strata = sample(c(-2L, 5L), n, TRUE),
             order = by_time,
             start_order = order(a$start[shuffle][by_time], method = "radix"))
    }
    routine <- Noralix:::C_interval_concordance
    outcomes <- mutation_outcomes(conc_args, routine, function(r, a, label) {
        expect_true(is.double(r) && length(r) == 6L, label = label)
        # an order that is not the rows' order by time or by start is not
        # taken on trust
        unordered <- .Call(routine, a$response, a$weights, a$lp, a$strata, NULL, NULL)
        expect_identical(r, unordered, label = label)
    })
    expect_gt(sum(outcomes == "result"), 40)
    expect_gt(sum(outcomes == "error"), 100)
})

test_that("the Schoenfeld walk takes the same mutations cleanly", {
    pass_args <- function(seed) {
        a <- interval_args(seed)
        n <- length(a$stop)
        strata <- cumsum(c(1L, head(a$marks, -1L)))
        status <- a$status
        status[1L] <- 1L
        list(x = a$covar, means = colMeans(a$covar), ord = seq_len(n), time = a$stop,
             status = status, strata = strata, risk = a$weights * exp(a$offset),
             weights = a$weights, method = a$method, lanes = matrix(rnorm(2 * n), n, 2),
             rows = which(status == 1L), start = a$start, by_start = a$by_start + 1L)
    }
    outcomes <- mutation_outcomes(pass_args, Noralix:::C_schoenfeld_pass, function(r, a, label) {
        k <- NCOL(a$x)
        expect_named(r, c("resid", "info"), label = label)
        expect_identical(dim(r$resid), c(length(a$rows), as.integer(k)), label = label)
        expect_identical(dim(r$info), c(as.integer(k * (k + 1) / 2), NCOL(a$lanes)),
                         label = label)
    })
    expect_gt(sum(outcomes == "result"), 40)
    expect_gt(sum(outcomes == "error"), 100)
})

# The front end's row helpers: any result must be the one base R gives.
rows_args <- function(seed) {
    set.seed(seed)
    n <- if (seed %% 7 == 0) sample(1:3, 1) else sample(17:40, 1)
    p <- sample(1:3, 1)
    list(x = matrix(round(rnorm(n * p), 1), n, p), ord = sample(n), cols = sample(p))
}

gather_reference <- function(x, ord, cols) {
    columns <- if (is.matrix(x)) lapply(seq_len(ncol(x)), function(j) x[, j]) else x
    n <- if (length(columns)) length(columns[[1L]]) else nrow(x)
    rows <- if (is.null(ord)) seq_len(n) else ord
    matrix(as.double(unlist(lapply(columns[cols], function(v) v[rows]))), n, length(cols))
}

test_that("the row gather takes every mutation cleanly and gathers as x[ord, cols] does", {
    outcomes <- mutation_outcomes(rows_args, Noralix:::C_gathered_rows, function(r, a, label)
        expect_identical(r, gather_reference(a$x, a$ord, a$cols), label = label))
    expect_gt(sum(outcomes == "result"), 20)
    expect_gt(sum(outcomes == "error"), 60)
})

test_that("the row order takes every mutation cleanly and orders as order() does", {
    order_args <- function(seed) {
        set.seed(seed)
        n <- if (seed %% 7 == 0) sample(1:3, 1) else sample(17:40, 1)
        list(time = round(rexp(n), 1), codes = sample(1:3, n, replace = TRUE))
    }
    outcomes <- mutation_outcomes(order_args, Noralix:::C_row_order, function(r, a, label) {
        expected <- if (is.null(a$codes)) order(a$time, method = "radix")
                    else order(a$codes, a$time, method = "radix")
        expect_identical(r, expected, label = label)
    })
    expect_gt(sum(outcomes == "result"), 20)
    expect_gt(sum(outcomes == "error"), 30)
})

test_that("the covariate extremes take every mutation cleanly and match min() and max()", {
    outcomes <- mutation_outcomes(function(seed) rows_args(seed)["x"],
                                  Noralix:::C_covariate_extremes, function(r, a, label) {
        values <- if (is.list(a$x)) unlist(a$x) else a$x
        expected <- if (anyNA(values)) c(NaN, NaN) else as.double(c(min(values), max(values)))
        expect_identical(r, expected, label = label)
    })
    expect_gt(sum(outcomes == "result"), 5)
    expect_gt(sum(outcomes == "error"), 10)
})

test_that("the permuted and constant vectors take every mutation cleanly", {
    permuted_args <- function(seed) {
        a <- rows_args(seed)
        list(v = a$x[, 1L], ord = a$ord)
    }
    outcomes <- mutation_outcomes(permuted_args, Noralix:::C_permuted, function(r, a, label)
        expect_identical(r, a$v[a$ord], label = label))
    expect_gt(sum(outcomes == "result"), 5)
    expect_gt(sum(outcomes == "error"), 40)
    outcomes <- mutation_outcomes(function(seed) list(n = as.integer(seed + 3L), value = 0.5),
                                  Noralix:::C_constant_vector, function(r, a, label)
        expect_identical(r, rep.int(a$value, a$n), label = label))
    expect_gt(sum(outcomes == "result"), 10)
    expect_gt(sum(outcomes == "error"), 30)
})
