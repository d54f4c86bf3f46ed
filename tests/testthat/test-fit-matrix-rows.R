# The row order, the gathered copy and the extremes the front end finds
# natively must be exactly what base R gives, since the fit's bits follow
# the order of tied rows and the values of the sorted copy.

order_cases <- function() {
    set.seed(11)
    n <- 5000
    grid <- round(rexp(n) * 20) / 20
    list(
        "ties on a grid" = list(time = grid, codes = NULL),
        "ties within strata" = list(time = grid, codes = sample(1:4, n, TRUE)),
        "signed zeros tie" = list(time = sample(c(0, -0, 1, -1), n, TRUE), codes = NULL),
        "negative, subnormal and huge times" =
            list(time = sample(c(-1e300, -2.5, -5e-324, 5e-324, 1e-310, 3, 1e308), n, TRUE) *
                     sample(c(1, 1 + 2^-52), n, TRUE), codes = NULL),
        "continuous times" = list(time = rnorm(n), codes = NULL),
        "codes over several digits" = list(time = grid, codes = sample(-3000:100000, n, TRUE)),
        "all times equal" = list(time = rep(2.5, n), codes = sample(1:3, n, TRUE)),
        "one row" = list(time = 1, codes = 1L),
        "no rows" = list(time = numeric(0), codes = NULL))
}

test_that("the row order is order(codes, time, method = 'radix'), ties in the given order", {
    for (label in names(order_cases())) {
        case <- order_cases()[[label]]
        got <- .Call(Noralix:::C_row_order, case$time, case$codes)
        expected <- if (is.null(case$codes)) order(case$time, method = "radix")
                    else order(case$codes, case$time, method = "radix")
        expect_identical(got, expected, label = label)
        # and from first principles: keys never fall, tied rows keep their order
        codes <- if (is.null(case$codes)) integer(length(case$time)) else case$codes
        k <- seq_len(max(length(got) - 1L, 0L))
        a <- got[k]
        b <- got[k + 1L]
        rises <- codes[a] < codes[b] | (codes[a] == codes[b] & case$time[a] < case$time[b])
        tied <- codes[a] == codes[b] & case$time[a] == case$time[b]
        expect_true(all(rises | (tied & a < b)), label = label)
    }
})

test_that("the row order refuses what the fit never hands it", {
    expect_error(.Call(Noralix:::C_row_order, c(1, NA, 2), NULL), "`time` must be finite")
    expect_error(.Call(Noralix:::C_row_order, c(1, Inf), NULL), "value 2")
    expect_error(.Call(Noralix:::C_row_order, c(1, 2), c(1L, NA)), "`codes` must not be NA")
    expect_error(.Call(Noralix:::C_row_order, 1:3, NULL), "`time` must be a double vector")
})

test_that("the gathered rows are x[ord, cols] as doubles, from a matrix or from columns", {
    set.seed(3)
    n <- 3000
    columns <- list(a = rnorm(n), b = sample(c(-2:5, NA), n, TRUE), c = c(-0, rnorm(n - 1)))
    x <- sapply(columns, as.double)
    dimnames(x) <- NULL
    ord <- sample(n)
    for (cols in list(1:3, c(3L, 1L), 2L, integer(0))) {
        expected <- x[ord, cols, drop = FALSE]
        expect_identical(.Call(Noralix:::C_gathered_rows, x, ord, cols), expected)
        expect_identical(.Call(Noralix:::C_gathered_rows, columns, ord, cols), expected)
        expect_identical(.Call(Noralix:::C_gathered_rows, columns, NULL, cols),
                         x[, cols, drop = FALSE])
    }
    # the sign of a zero survives the copy
    expect_identical(1 / .Call(Noralix:::C_gathered_rows, columns, NULL, 3L)[1L], -Inf)
    expect_error(.Call(Noralix:::C_gathered_rows, x, c(ord[-1L], 3001L), 1L),
                 "`ord` must hold row numbers from 1 to 3000, but value 3000 is 3001")
    # a repeated row would leave another row of the copy unwritten
    expect_error(.Call(Noralix:::C_gathered_rows, columns, replace(ord, 9L, ord[2L]), 1L),
                 "`ord` must be a permutation of the rows, but value 9 repeats row")
    expect_error(.Call(Noralix:::C_gathered_rows, x, NULL, 4L), "`cols`")
    expect_error(.Call(Noralix:::C_gathered_rows, list(1, 1:2), NULL, 1L), "column 2")
})

test_that("the covariate extremes are min() and max() over all values", {
    cases <- list(
        "doubles" = matrix(rnorm(600), 200),
        "integer and double columns" = list(c(3L, -7L, 2L), c(0.5, 9.25, -1)),
        "first of equal zeros kept" = matrix(c(0, -0, 0, -0), 2),
        "infinite values" = matrix(c(1, Inf, -Inf, 2), 2),
        "missing double" = matrix(c(1, NA, 3, 4), 2),
        "NaN" = matrix(c(1, NaN, 3, 4), 2),
        "missing integer" = list(c(1L, NA)))
    for (label in names(cases)) {
        x <- cases[[label]]
        values <- unlist(x)
        expected <- if (anyNA(values)) c(NaN, NaN) else as.double(c(min(values), max(values)))
        got <- .Call(Noralix:::C_covariate_extremes, x)
        expect_identical(got, expected, label = label)
        expect_identical(1 / got, 1 / expected, label = label)
    }
})

test_that("the permuted and constant vectors are v[ord] and rep.int(value, n)", {
    set.seed(5)
    n <- 4000
    ord <- sample(n)
    for (v in list(c(-0, rnorm(n - 1)), sample(c(0:3, NA), n, TRUE))) {
        got <- .Call(Noralix:::C_permuted, v, ord)
        expect_identical(got, v[ord])
        expect_identical(1 / got[ord == 1L], 1 / v[1L])
    }
    for (case in list(list(0L, 0), list(7L, 1), list(3L, 0L), list(n, -0)))
        expect_identical(.Call(Noralix:::C_constant_vector, as.integer(case[[1L]]), case[[2L]]),
                         rep.int(case[[2L]], case[[1L]]))
    expect_identical(1 / .Call(Noralix:::C_constant_vector, 2L, -0), c(-Inf, -Inf))
    expect_error(.Call(Noralix:::C_permuted, 1:3, c(1L, 4L, 2L)), "`ord` must hold row numbers")
    expect_error(.Call(Noralix:::C_permuted, letters, seq_along(letters)), "`v`")
    expect_error(.Call(Noralix:::C_constant_vector, -1L, 0), "`n`")
    expect_error(.Call(Noralix:::C_constant_vector, 2L, c(1, 2)), "`value`")
    time <- c(2.5, -0, 1)
    status <- c(1L, 0L, 1L)
    expect_identical(Noralix:::fit_response(time, status), cbind(time = time, status = status))
    expect_identical(1 / unname(Noralix:::fit_response(time, status)[2L, 1L]), -Inf)
})
