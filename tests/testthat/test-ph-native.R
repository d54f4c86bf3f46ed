# The companion's walk behind ph_test, called directly and checked against
# sums written out risk set by risk set.

packed <- function(m) m[upper.tri(m, diag = TRUE)]

# The Schoenfeld residuals and the lane-weighted informations of the walk
# against the explicit risk sets of every step: an event's residual is its
# covariates less the steps' means of its time, averaged over its steps,
# and a step adds its event weight times the weighted covariance of its
# risk set, times the lane's value at its time.
walk_case <- function(d, strata, beta, ties, lane_funs) {
    n <- length(d$time)
    x <- d$x
    ref <- oracle_residuals(beta, d, ties)
    lanes <- vapply(lane_funs, function(f) ifelse(d$status != 0, f(d$time), 0), numeric(n))
    means <- colMeans(x)
    risk <- d$weights * exp(oracle_eta(beta, d) - sum(means * beta))
    intervals <- any(is.finite(d$start))
    got <- .Call(Noralix:::C_schoenfeld_pass, x, means, order(strata, d$time), d$time,
                 d$status, strata, risk, d$weights, if (ties == "efron") 1L else 0L, lanes,
                 ref$event_rows, if (intervals) d$start, if (intervals) order(strata, d$start))
    k <- ncol(x)
    want <- vapply(lane_funs, function(f) {
        info <- matrix(0, k, k)
        for (st in oracle_steps(beta, d, ties)) {
            z <- d$x[st$rows, , drop = FALSE]
            p <- d$weights[st$rows] * st$e
            zc <- z - rep(colSums(p * z), each = nrow(z))
            info <- info + f(st$time) * st$weight * crossprod(zc * p, zc)
        }
        packed(info)
    }, numeric(k * (k + 1) / 2))
    list(got = got, resid = ref$schoenfeld, info = want)
}

test_that("the Schoenfeld walk gives the residuals and informations of the explicit risk sets", {
    lane_funs <- list(function(t) t - 4, function(t) (t - 4)^2, function(t) log(t))
    beta <- c(0.4, -0.3, 0.2)
    right <- function(n, seed, zero, one = FALSE) {
        dat <- make_cox_data(n, seed, diag_columns)
        dat$w[zero] <- 0
        strata <- if (one) rep(1L, n) else as.integer(factor(dat$g))
        list(d = cox_data(dat$time, dat$status, cbind(dat$x1, dat$x2, dat$x1 * dat$x2), strata,
                          dat$w, dat$off), strata = strata)
    }
    interval <- function(n, seed, heavy = FALSE) {
        dat <- make_cox_data(n, seed, intervals = TRUE)
        if (heavy) {
            # a mass of heavy rows leaves before the early events: the sums
            # are rebuilt from the rows still at risk
            late <- dat$start >= 4
            dat$w[late] <- dat$w[late] * 1e8
        }
        list(d = cox_data(dat$stop, dat$status, cbind(dat$a, dat$b, dat$a * dat$b), dat$s,
                          dat$w, dat$off, start = dat$start), strata = dat$s)
    }
    cases <- list(
        # strata of about 30 rows and of about 75: both kinds of running sums
        small_strata = right(60, 5, c(2, 9, 31)),
        large_strata = right(150, 8, c(4, 40, 77, 120)),
        one_stratum = right(70, 2, integer(0), one = TRUE),
        intervals = interval(40, 3),
        intervals_rebuilt = interval(60, 4, heavy = TRUE))
    for (nm in names(cases)) for (ties in c("breslow", "efron")) {
        cs <- cases[[nm]]
        r <- walk_case(cs$d, cs$strata, beta, ties, lane_funs)
        label <- paste(nm, ties)
        expect_equal(r$got$resid, r$resid, tolerance = 1e-12, label = label)
        expect_equal(r$got$info, r$info, tolerance = 1e-12, label = label)
    }
})

test_that("the Schoenfeld walk gives the residuals of the R engine bit for bit", {
    # the same running sums in the same order: strata of both kinds, ties,
    # weights and an offset
    dat <- make_cox_data(150, 8, diag_columns)
    dat$g3 <- rep(c("a", "b", "c", "c", "c"), 30)[seq_len(150)]
    dat$g3[1:20] <- "d"
    for (ties in c("breslow", "efron")) {
        fit <- cox_fit(cbind(time, status) ~ x1 + x2 + offset(off), data = dat, strata = g3,
                       weights = w, ties = ties)
        d <- Noralix:::cox_design(fit)
        rows <- Noralix:::schoenfeld_rows(d)
        got <- .Call(Noralix:::C_schoenfeld_pass, d$x, as.double(d$means), d$sort_order,
                     d$time, d$status, d$strata, d$weights * exp(d$lp), d$weights,
                     if (ties == "efron") 1L else 0L, matrix(0, length(d$time), 1L), rows,
                     NULL, NULL)
        expect_identical(got$resid, unname(unclass(residuals(fit, "schoenfeld")))[, ],
                         label = ties)
    }
})

test_that("the Schoenfeld walk refuses rows it cannot walk", {
    pass <- Noralix:::C_schoenfeld_pass
    n <- 6
    x <- matrix(as.double(1:12), n)
    time <- c(1, 2, 2, 3, 4, 5)
    status <- c(1L, 0L, 1L, 1L, 0L, 1L)
    call <- function(ord = 1:6, strata = rep(1L, n), rows = c(1L, 3L), risk = rep(1, n),
                     start = NULL, by_start = NULL)
        .Call(pass, x, c(0, 0), as.integer(ord), time, status, strata, risk, rep(1, n), 1L,
              matrix(0, n, 2), rows, start, by_start)
    expect_identical(dim(call()$resid), c(2L, 2L))
    expect_error(call(ord = 6:1), "`ord` must sort the rows by stratum and then time")
    expect_error(call(ord = c(1:5, 5L)), "`ord` must list every row once")
    expect_error(call(strata = c(2L, 1L, 1L, 1L, 1L, 1L)), "`ord` must sort")
    expect_error(call(rows = 2L), "`rows` must be numbers of event rows")
    expect_error(call(risk = c(1, 1, NA, 1, 1, 1)), "`risk` must be finite")
    expect_error(call(start = time - 0.5, by_start = 6:1),
                 "`by_start` must sort the rows by stratum and then start")
    expect_error(call(start = time, by_start = 1:6), "`start` must be less than `time`")
    expect_error(call(by_start = 1:6), "`by_start` must be NULL when `start` is NULL")
})
