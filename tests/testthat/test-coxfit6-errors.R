valid_args <- function() {
    coxfit6_args(make_cox_data(30, 51, tied_columns(2, 8), reference = TRUE),
                 init = c(0.1, -0.1, 0.2), method = 1)
}

test_that("bad arguments raise errors that name them, and nothing else changes", {
    a <- valid_args()
    n <- length(a$offset)
    first_end <- which(a$strata == 1L)[1]
    stopifnot(first_end > 8, first_end < n - 2)
    # Within the first stratum, row 6 is pushed below row 5; near the end of
    # the last stratum, row n is pushed below row n - 1.
    dip6 <- replace(a$time, 6, a$time[5] - 0.5)
    dipn <- replace(a$time, n, a$time[n - 1] - 0.5)
    # Rows first_end and first_end + 1 descend across the stratum mark; once the
    # mark is 2 instead of 1 they are in one stratum.
    stopifnot(a$time[first_end + 1] < a$time[first_end])
    unmarked <- replace(a$strata, first_end, 2L)

    bad <- list(
        list("offset", as.integer(round(a$offset)), "`offset`"),
        list("offset", numeric(0), "`offset`"),
        list("offset", NULL, "`offset`"),
        list("time", as.integer(a$time), "`time`"),
        list("time", a$time[-1], "`time`"),
        list("time", NULL, "`time`"),
        list("time", replace(a$time, 8, NaN), "time\\[8\\]"),
        list("time", replace(a$time, 13, NA), "time\\[13\\]"),
        list("time", dip6, "time\\[6\\]"),
        list("time", dipn, sprintf("time\\[%d\\]", n)),
        list("status", as.double(a$status), "`status`"),
        list("status", a$status[-n], "`status`"),
        list("status", as.character(a$status), "`status`"),
        list("covar", `storage.mode<-`(a$covar, "integer"), "`covar`"),
        list("covar", a$covar[-1, ], "`covar`"),
        list("covar", rbind(a$covar, 0), "`covar`"),
        list("covar", c(a$covar[, 1], a$covar[, 1]), "`covar`"),
        list("covar", as.list(a$covar[, 1]), "`covar`"),
        list("weights", as.integer(round(a$weights)), "`weights`"),
        list("weights", a$weights[-1], "`weights`"),
        list("strata", as.double(a$strata), "`strata`"),
        list("strata", a$strata[-n], "`strata`"),
        list("strata", unmarked, sprintf("time\\[%d\\]", first_end + 1)),
        list("init", c(0L, 0L, 0L), "`init`"),
        list("init", c(0, 0), "`init`"),
        list("init", NULL, "`init`"),
        list("maxiter", integer(0), "`maxiter`"),
        list("maxiter", NA_integer_, "`maxiter`"),
        list("maxiter", NaN, "`maxiter`"),
        list("maxiter", 3e9, "`maxiter`"),
        list("maxiter", NULL, "`maxiter`"),
        list("maxiter", list(5L), "`maxiter`"),
        list("method", numeric(0), "`method`"),
        list("method", NA, "`method`"),
        list("eps", numeric(0), "`eps`"),
        list("eps", NA_real_, "`eps`"),
        list("eps", NaN, "`eps`"),
        list("eps", NULL, "`eps`"),
        list("eps", 1, "`eps` must be below 1"),
        list("eps", 2.5, "`eps` must be below 1"),
        list("eps", Inf, "`eps` must be below 1"),
        list("toler", numeric(0), "`toler`"),
        list("toler", NaN, "`toler`"),
        list("scaleflag", integer(0), "`scaleflag`"),
        list("scaleflag", NA_real_, "`scaleflag`")
    )

    kept <- a
    before <- call_coxfit6(a)
    for (case in bad) {
        args <- a
        args[case[[1]]] <- list(case[[2]])
        expect_error(suppressWarnings(call_coxfit6(args)), case[[3]],
                     label = sprintf("a bad `%s`", case[[1]]))
    }
    expect_identical(a, kept)
    expect_identical(call_coxfit6(a), before)
})

test_that("logical status and strata and a covariate vector are accepted", {
    a <- valid_args()
    a$covar <- a$covar[, 2, drop = FALSE]
    a$init <- 0.3
    want <- call_coxfit6(a)
    expect_identical(call_coxfit6(a, status = a$status != 0L, strata = a$strata == 1L), want)
    expect_identical(call_coxfit6(a, covar = drop(a$covar)), want)
})

test_that("times may descend from one stratum to the next", {
    a <- valid_args()
    ends <- which(a$strata == 1L)
    ends <- ends[ends < length(a$time)]
    expect_true(any(a$time[ends + 1] < a$time[ends]))
    d <- make_cox_data(30, 51, tied_columns(2, 8), reference = TRUE)
    fit <- call_coxfit6(a, maxiter = 0L)
    expect_equal(fit$loglik[1], oracle_loglik(a$init, d, "efron"), tolerance = 1e-10)
})

test_that("a zero pivot dropped under a negative toler keeps the rank positive", {
    # The second column has no spread, so its information is exactly zero: the
    # factorization drops that pivot for being zero, which says nothing about
    # the sign of the matrix, whatever the threshold.
    a <- valid_args()
    a$covar <- cbind(a$covar[, 1], 0)
    a$init <- c(0, 0)
    for (toler in c(1e-9, 0, -1)) {
        fit <- call_coxfit6(a, toler = toler, maxiter = 0L)
        expect_identical(fit$flag, 1L, label = sprintf("flag with toler %g", toler))
    }
})

test_that("eps just below 1 is still accepted", {
    a <- valid_args()
    fit <- call_coxfit6(a, eps = 0.999)
    expect_true(is.finite(fit$loglik[2]))
    expect_gte(fit$iter, 1L)
})
