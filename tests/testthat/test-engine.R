# The screen before the drift search may only skip it when the exact criterion
# finds no suspect: over columns of many scales and coefficients on both sides
# of its thresholds, it must never clear a case with a suspect.
test_that("the drift screen never clears a coefficient the exact criterion suspects", {
    set.seed(21)
    n <- 200
    x <- cbind(rnorm(n), runif(n) * 1e3, rbinom(n, 1, 0.3), rnorm(n, 1e4), rep(2, n))
    w <- runif(n)
    means <- colSums(x * w) / sum(w)
    keep <- seq_len(ncol(x))
    spread <- Noralix:::column_spread(x, keep, w, means)
    extremes <- c(min(x), max(x))
    cleared <- 0L
    missed <- 0L
    for (trial in 1:400) {
        beta <- (3.5 / pmax(spread, 1e-3)) * runif(ncol(x), -1.2, 1.2) * rbinom(ncol(x), 1, 0.8)
        v <- (runif(ncol(x)) * 2 * abs(beta))^2 * rbinom(ncol(x), 1, 0.95)
        effect <- abs(beta) * spread
        suspect <- beta != 0 & is.finite(spread) & spread > 0 &
            (!(v > 0) | (effect > 0.5 & abs(beta) < sqrt(pmax(v, 0))) | effect > 3)
        for (ext in list(NULL, extremes)) {
            screened <- Noralix:::might_drift(beta, v, x, keep, means, ext)
            missed <- missed + (any(suspect) && !screened)
            cleared <- cleared + !screened
        }
    }
    expect_identical(missed, 0L)
    # the screen must also clear cases, or it saves nothing
    expect_gt(cleared, 0L)
})

# The fit hands the native routine its rows sorted by scattering them to
# their places, from a matrix or straight from a frame's columns; whatever
# the source, the rows must be those R's own subsetting picks.
test_that("sorted rows are x[ord, cols] from a matrix or from covariate columns", {
    set.seed(5)
    n <- 37
    x <- cbind(a = rnorm(n), b = as.double(sample(-3:3, n, TRUE)), c = c(-0, rnorm(n - 1L)))
    columns <- Noralix:::covariate_columns(list(a = x[, 1], b = as.integer(x[, 2]), c = x[, 3]))
    orders <- list(shuffled = sample(n), reversed = n:1, none = NULL)
    for (name in names(orders)) {
        ord <- orders[[name]]
        rows <- if (is.null(ord)) seq_len(n) else ord
        for (cols in list(1:3, c(3L, 1L), 2L)) {
            got <- Noralix:::sorted_rows(x, ord, cols)
            expect_identical(unname(got), unname(x[rows, cols, drop = FALSE]),
                             info = paste(name, toString(cols)))
        }
        got <- Noralix:::sorted_rows(columns, ord, 1:3)
        expect_identical(unname(got), unname(x[rows, , drop = FALSE]), info = name)
        # the sign of zero survives, as it does in x[ord, ]
        expect_identical(1 / got[which(rows == 1L), 3L], -Inf, info = name)
    }
})

# End to end against the bare native call on rows sorted here: a formula fit
# of plain numeric columns (one of them integer) in random order, and the
# matrix interface on the same rows, must give the native result bit for bit.
test_that("fits of shuffled rows equal the native fit of the rows sorted by hand", {
    set.seed(8)
    n <- 400
    d <- data.frame(time = round(rexp(n) * 20) / 20, status = rbinom(n, 1, 0.7),
                    u = rnorm(n), k = sample(0:4, n, TRUE), v = runif(n))
    ord <- order(d$time, method = "radix")
    control <- cox_control()
    for (ties in c("efron", "breslow")) {
        bare <- .Call("coxfit6", control$maxiter, d$time[ord], d$status[ord],
                      cbind(d$u, as.double(d$k), d$v)[ord, ], numeric(n), rep(1, n),
                      c(integer(n - 1L), 1L), as.integer(ties == "efron"), control$eps,
                      control$toler, numeric(3), 1L, PACKAGE = "Noralix")
        by_formula <- cox_fit(cbind(time, status) ~ u + k + v, data = d, ties = ties)
        by_matrix <- cox_fit_matrix(cbind(u = d$u, k = d$k, v = d$v), d$time, d$status,
                                    ties = ties)
        for (fit in list(by_formula, by_matrix)) {
            expect_identical(unname(fit$coefficients), unname(bare$coef), info = ties)
            expect_identical(unname(fit$var), unname(matrix(bare$imat, 3, 3)), info = ties)
            expect_identical(fit$loglik, bare$loglik, info = ties)
        }
        expect_identical(by_formula$linear.predictors, setNames(by_matrix$linear.predictors,
                                                               rownames(d)))
        expect_identical(model.matrix(by_formula)[, "k"], setNames(as.double(d$k), rownames(d)))
    }
})
