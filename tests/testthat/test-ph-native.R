# The companion's two routines behind ph_test, called directly and checked
# against sums written out row by row and risk set by risk set.

packed <- function(m) m[upper.tri(m, diag = TRUE)]

test_that("the weighted cross products are the sums over the rows, lane by lane", {
    cross <- Noralix:::C_weighted_cross
    brute <- function(P, Q, a, b, c, W) {
        k <- ncol(P)
        vapply(seq_len(ncol(W)), function(l) {
            m <- matrix(0, k, k)
            for (i in seq_len(k)) for (j in seq_len(k)) {
                term <- a * P[, i] * P[, j]
                if (!is.null(Q))
                    term <- term + b * (P[, i] * Q[, j] + Q[, i] * P[, j]) + c * Q[, i] * Q[, j]
                m[i, j] <- sum(W[, l] * term)
            }
            packed(m)
        }, numeric(k * (k + 1) / 2))
    }
    # rows beyond one block of the routine, none, a single column, none, no lanes
    shapes <- rbind(c(m = 600, k = 4, lanes = 3, two = 1), c(7, 1, 1, 0), c(0, 3, 2, 1),
                    c(5, 0, 2, 0), c(10, 3, 0, 1), c(300, 5, 2, 0))
    set.seed(3)
    for (s in seq_len(nrow(shapes))) {
        m <- shapes[s, 1]
        k <- shapes[s, 2]
        L <- shapes[s, 3]
        two <- shapes[s, 4] == 1
        P <- matrix(rnorm(m * k), m, k)
        Q <- if (two) matrix(rnorm(m * k), m, k)
        a <- runif(m)
        b <- if (two) rnorm(m)
        c <- if (two) runif(m)
        W <- matrix(rnorm(m * L), m, L)
        got <- .Call(cross, P, Q, a, b, c, W)
        want <- brute(P, Q, a, b, c, W)
        label <- paste(shapes[s, ], collapse = " ")
        expect_identical(dim(got), c(as.integer(k * (k + 1) / 2), as.integer(L)), label = label)
        expect_equal(got, matrix(want, nrow(got), ncol(got)), tolerance = 1e-13, label = label)
    }
    expect_error(.Call(cross, matrix(1, 2, 2), NULL, 1, NULL, NULL, matrix(1, 2, 1)),
                 "`a` must be a double vector of length 2")
    expect_error(.Call(cross, matrix(1, 2, 2), NULL, c(1, 1), 1, NULL, matrix(1, 2, 1)),
                 "`b` must be NULL")
    expect_error(.Call(cross, matrix(1, 2, 2), matrix(1, 3, 2), c(1, 1), c(1, 1), c(1, 1),
                       matrix(1, 2, 1)), "`q` must be a double matrix with 2 rows and 2 columns")
})

# The Schoenfeld residuals and the lane-weighted informations of the walk
# against the explicit risk sets of every step: an event's residual is its
# covariates less the steps' means of its time, averaged over its steps,
# and a step adds its event weight times the weighted covariance of its
# risk set, times the lane's value at its time.
test_that("the Schoenfeld walk gives the residuals and informations of the explicit risk sets", {
    pass <- Noralix:::C_schoenfeld_pass
    lane_funs <- list(function(t) t - 4, function(t) (t - 4)^2, function(t) log(t))
    cases <- list(
        # strata of about 30 rows and of about 75: both kinds of running sums
        small_strata = list(n = 60, seed = 5, zero = c(2, 9, 31)),
        large_strata = list(n = 150, seed = 8, zero = c(4, 40, 77, 120)),
        one_stratum = list(n = 70, seed = 2, zero = integer(0), one = TRUE))
    for (nm in names(cases)) for (ties in c("breslow", "efron")) {
        cs <- cases[[nm]]
        dat <- make_cox_data(cs$n, cs$seed, diag_columns)
        dat$w[cs$zero] <- 0
        strata <- if (isTRUE(cs$one)) rep(1L, cs$n) else as.integer(factor(dat$g))
        x <- cbind(dat$x1, dat$x2, dat$x1 * dat$x2)
        d <- cox_data(dat$time, dat$status, x, strata, dat$w, dat$off)
        beta <- c(0.4, -0.3, 0.2)
        ref <- oracle_residuals(beta, d, ties)
        rows <- ref$event_rows
        lanes <- vapply(lane_funs, function(f) ifelse(d$status != 0, f(d$time), 0),
                        numeric(cs$n))
        means <- colMeans(x)
        risk <- d$weights * exp(oracle_eta(beta, d) - sum(means * beta))
        got <- .Call(pass, x, means, order(strata, d$time), d$time, d$status, strata, risk,
                     d$weights, if (ties == "efron") 1L else 0L, lanes, rows)
        want <- vapply(lane_funs, function(f) {
            info <- matrix(0, 3, 3)
            for (st in oracle_steps(beta, d, ties)) {
                z <- d$x[st$rows, , drop = FALSE]
                p <- d$weights[st$rows] * st$e
                zc <- z - rep(colSums(p * z), each = nrow(z))
                info <- info + f(st$time) * st$weight * crossprod(zc * p, zc)
            }
            packed(info)
        }, numeric(6))
        label <- paste(nm, ties)
        expect_equal(got$resid, ref$schoenfeld, tolerance = 1e-12, label = label)
        expect_equal(got$info, want, tolerance = 1e-12, label = label)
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
                     if (ties == "efron") 1L else 0L, matrix(0, length(d$time), 1L), rows)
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
    call <- function(ord = 1:6, strata = rep(1L, n), rows = c(1L, 3L), risk = rep(1, n))
        .Call(pass, x, c(0, 0), as.integer(ord), time, status, strata, risk, rep(1, n), 1L,
              matrix(0, n, 2), rows)
    expect_identical(dim(call()$resid), c(2L, 2L))
    expect_error(call(ord = 6:1), "`ord` must sort the rows by stratum and then time")
    expect_error(call(ord = c(1:5, 5L)), "`ord` must list every row once")
    expect_error(call(strata = c(2L, 1L, 1L, 1L, 1L, 1L)), "`ord` must sort")
    expect_error(call(rows = 2L), "`rows` must be numbers of event rows")
    expect_error(call(risk = c(1, 1, NA, 1, 1, 1)), "`risk` must be finite")
})
