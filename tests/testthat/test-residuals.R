fixture_fit <- function(ties, data = make_cox_data(40, 11, diag_columns), ...)
{
    cox_fit(cbind(time, status) ~ x1 + x2, data = data, weights = w, offset = off,
            strata = g, ties = ties, ...)
}

test_that("every residual type matches explicit risk sets, for both tie methods", {
    dat <- make_cox_data(40, 11, diag_columns)
    x <- cbind(x1 = dat$x1, x2 = dat$x2)
    for (ties in c("breslow", "efron")) {
        fit <- fixture_fit(ties, dat)
        b <- coef(fit)
        v <- vcov(fit)
        ref <- oracle_residuals(b, cox_data(dat$time, dat$status, x, dat$g, dat$w, dat$off), ties)
        # the expected counts share each time's events out in proportion to
        # risk, as the single Breslow step does, whatever the tie method
        mart <- oracle_residuals(b, cox_data(dat$time, dat$status, x, dat$g, dat$w, dat$off),
                                 "breslow")$martingale
        dev <- sign(mart) * sqrt(-2 * (mart + dat$status * log(ifelse(dat$status == 1, 1 - mart, 1))))
        dfbeta <- (ref$score * dat$w) %*% v
        nevent <- length(ref$event_rows)
        expected <- list(
            martingale = mart,
            deviance = dev,
            score = ref$score,
            schoenfeld = ref$schoenfeld,
            scaledsch = nevent * ref$schoenfeld %*% v + rep(b, each = nevent),
            dfbeta = dfbeta,
            dfbetas = dfbeta / rep(sqrt(diag(v)), each = nrow(dat)))
        for (type in names(expected)) {
            got <- residuals(fit, type = type)
            expect_equal(unname(unclass(got))[seq_along(expected[[type]])],
                         as.vector(expected[[type]]), tolerance = 1e-9,
                         label = paste(ties, type))
        }
    }
})

test_that("martingale and score residuals are derivatives of the log likelihood", {
    # w_i * martingale_i is the derivative of the Breslow log partial
    # likelihood in the offset of row i (the expected counts of both tie
    # methods share a time's events out in proportion to risk), and the
    # weighted score residuals add up to the gradient of the fitted one; both
    # checked by finite differences of the native likelihood away from the
    # optimum, where the gradient is not zero.
    dat <- make_cox_data(40, 5, diag_columns)
    beta <- c(x1 = 0.4, x2 = -0.7)
    loglik <- function(offset = dat$off, b = beta, ties)
        fixture_fit(ties, transform(dat, off = offset), init = b,
                    control = cox_control(maxiter = 0))$loglik[2L]
    h <- 1e-6
    for (ties in c("breslow", "efron")) {
        at <- fixture_fit(ties, dat, init = beta, control = cox_control(maxiter = 0))
        expect_equal(coef(at), beta)
        mart <- residuals(at, "martingale")
        rows <- c(1, 2, 7, 13, 22, 31, 40)
        fd <- vapply(rows, function(i) {
            up <- dn <- dat$off
            up[i] <- up[i] + h
            dn[i] <- dn[i] - h
            (loglik(up, ties = "breslow") - loglik(dn, ties = "breslow")) / (2 * h)
        }, numeric(1))
        expect_equal(unname(dat$w[rows] * mart[rows]), fd, tolerance = 1e-6)
        grad <- vapply(1:2, function(j) {
            e <- replace(numeric(2), j, h)
            (loglik(b = beta + e, ties = ties) - loglik(b = beta - e, ties = ties)) / (2 * h)
        }, numeric(1))
        expect_equal(unname(colSums(dat$w * residuals(at, "score"))), grad, tolerance = 1e-6)
    }
})

test_that("sums vanish at the optimum: martingale per stratum, score and Schoenfeld per covariate", {
    dat <- make_cox_data(60, 3, diag_columns)
    for (ties in c("breslow", "efron")) {
        fit <- fixture_fit(ties, dat, control = cox_control(eps = 1e-12))
        m <- residuals(fit)
        expect_equal(as.vector(tapply(dat$w * m, dat$g, sum)), c(0, 0), tolerance = 1e-10)
        expect_equal(unname(colSums(dat$w * residuals(fit, "score"))), c(0, 0),
                     tolerance = 1e-8)
        s <- residuals(fit, "schoenfeld")
        ev <- dat$status == 1
        expect_equal(unname(colSums(dat$w[ev][order(dat$time[ev], dat$g[ev])] * s)), c(0, 0),
                     tolerance = 1e-8)
        expect_false(is.unsorted(attr(s, "time")))
        expect_identical(colnames(s), c("x1", "x2"))
        expect_identical(as.character(attr(s, "strata")), dat$g[ev][order(dat$time[ev], dat$g[ev])])
    }
})

test_that("dfbeta approximates leave-one-out refits", {
    set.seed(21)
    n <- 80
    dat <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.8), x1 = rnorm(n),
                      x2 = rbinom(n, 1, 0.5))
    dat$time <- round(dat$time, 1)
    for (ties in c("breslow", "efron")) {
        fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, ties = ties)
        db <- residuals(fit, "dfbeta")
        loo <- t(vapply(seq_len(n), function(i)
            coef(fit) - coef(cox_fit(cbind(time, status) ~ x1 + x2, data = dat[-i, ],
                                     ties = ties)), numeric(2)))
        scale <- rep(apply(abs(loo), 2, max), each = n)
        expect_lt(max(abs(db - loo) / scale), 0.25)
        expect_lt(median(abs(db - loo) / scale), 0.02)
        expect_gt(min(diag(cor(db, loo))), 0.99)
        expect_equal(residuals(fit, "dfbetas"),
                     db / rep(sqrt(diag(vcov(fit))), each = n))
    }
})

test_that("dfbeta is exactly the first-order change when a row's weight shrinks", {
    dat <- make_cox_data(40, 8, diag_columns)
    eps <- 1e-5
    for (ties in c("breslow", "efron")) {
        fit <- fixture_fit(ties, dat, control = cox_control(eps = 1e-13))
        db <- residuals(fit, "dfbeta")
        for (i in c(2, 9, 30)) {
            lighter <- dat
            lighter$w[i] <- lighter$w[i] * (1 - eps)
            shrunk <- fixture_fit(ties, lighter, control = cox_control(eps = 1e-13))
            expect_equal((coef(fit) - coef(shrunk)) / eps, db[i, ], tolerance = 1e-3,
                         label = paste(ties, "row", i))
        }
    }
})

test_that("residuals follow the caller's row order and na.action", {
    dat <- make_cox_data(40, 11, diag_columns)
    fit <- fixture_fit("efron", dat)
    perm <- sample(nrow(dat))
    refit <- fixture_fit("efron", dat[perm, ])
    for (type in c("martingale", "deviance", "score", "dfbeta"))
        expect_equal(unname(as.matrix(residuals(refit, type))),
                     unname(as.matrix(residuals(fit, type)))[perm, , drop = FALSE],
                     tolerance = 1e-8, label = type)
    # rows tied in time keep the caller's order, so compare within ties sorted
    canonical <- function(s) {
        o <- order(attr(s, "time"), as.character(attr(s, "strata")), s[, 1L])
        cbind(attr(s, "time")[o], unclass(s)[o, , drop = FALSE])
    }
    expect_equal(canonical(residuals(refit, "schoenfeld")),
                 canonical(residuals(fit, "schoenfeld")), tolerance = 1e-8)

    holes <- dat
    holes$x1[c(3, 17)] <- NA
    ex <- fixture_fit("breslow", holes, na.action = na.exclude)
    om <- fixture_fit("breslow", holes, na.action = na.omit)
    m <- residuals(ex)
    expect_length(m, nrow(dat))
    expect_true(all(is.na(m[c(3, 17)])))
    expect_equal(m[-c(3, 17)], residuals(om))
    s <- residuals(ex, "score")
    expect_identical(dim(s), c(nrow(dat), 2L))
    expect_true(all(is.na(s[c(3, 17), ])))
    expect_identical(nrow(residuals(ex, "schoenfeld")), sum(holes$status[-c(3, 17)]))
})

test_that("aliased columns, matrix fits and a model without covariates", {
    dat <- make_cox_data(40, 11, diag_columns)
    dat$x3 <- 2 * dat$x1
    fit <- cox_fit(cbind(time, status) ~ x1 + x3 + x2, data = dat)
    expect_identical(colnames(residuals(fit, "score")), c("x1", "x2"))
    ref <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat)
    expect_equal(residuals(fit, "dfbeta"), residuals(ref, "dfbeta"))

    mfit <- cox_fit_matrix(cbind(a = dat$x1, b = dat$x2), dat$time, dat$status, weights = dat$w)
    ffit <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, weights = w)
    expect_equal(unname(residuals(mfit, "score")), unname(residuals(ffit, "score")))

    null <- cox_fit(cbind(time, status) ~ 1, data = dat)
    m <- residuals(null)
    expect_equal(sum(m), 0, tolerance = 1e-12)
    expect_identical(dim(residuals(null, "score")), c(nrow(dat), 0L))
})
