concordance_data_set <- function(n, seed)
{
    set.seed(seed)
    list(time = sample(1:6, n, replace = TRUE), status = rbinom(n, 1, 0.6),
         strata = sample(1:3, n, replace = TRUE), weights = round(runif(n, 0.2, 3), 1),
         lp = round(rnorm(n), 1))
}

test_that("the pair counts match enumeration of every pair, with ties and strata", {
    cases <- list(list(n = 25, seed = 1, weighted = FALSE, strata = FALSE),
                  list(n = 40, seed = 2, weighted = TRUE, strata = TRUE),
                  list(n = 57, seed = 3, weighted = FALSE, strata = TRUE),
                  list(n = 64, seed = 4, weighted = TRUE, strata = FALSE),
                  list(n = 3, seed = 5, weighted = FALSE, strata = FALSE))
    for (cs in cases) {
        d <- concordance_data_set(cs$n, cs$seed)
        d$status[1] <- 1
        if (!cs$weighted) d$weights[] <- 1
        if (!cs$strata) d$strata[] <- 1
        got <- Noralix:::concordance_index(d$time, d$status, d$strata, d$weights, d$lp)
        ref <- brute_concordance(d$time, d$status, d$strata, d$weights, d$lp)
        label <- paste("case", cs$seed)
        expect_equal(got$concordance, ref[["concordance"]], label = label)
        expect_equal(got$counts[c("concordant", "discordant", "tied")],
                     ref[c("concordant", "discordant", "tied")], label = label)
    }
})

test_that("the standard error is the infinitesimal jackknife of the pair count", {
    d <- concordance_data_set(45, 9)
    got <- Noralix:::concordance_index(d$time, d$status, d$strata, d$weights, d$lp)
    h <- 1e-6
    influence <- vapply(seq_along(d$time), function(i) {
        up <- dn <- d$weights
        up[i] <- up[i] * (1 + h)
        dn[i] <- dn[i] * (1 - h)
        (brute_concordance(d$time, d$status, d$strata, up, d$lp)[["concordance"]] -
             brute_concordance(d$time, d$status, d$strata, dn, d$lp)[["concordance"]]) / (2 * h)
    }, numeric(1))
    expect_equal(got$std.err, sqrt(sum(influence^2)), tolerance = 1e-6)
})

test_that("negating the predictor gives one minus the concordance", {
    d <- concordance_data_set(80, 12)
    a <- Noralix:::concordance_index(d$time, d$status, d$strata, d$weights, d$lp)
    b <- Noralix:::concordance_index(d$time, d$status, d$strata, d$weights, -d$lp)
    expect_equal(b$concordance, 1 - a$concordance)
    expect_equal(b$std.err, a$std.err)
    expect_equal(b$counts[["concordant"]], a$counts[["discordant"]])
})

test_that("the dominance counts are right for any length and both weight paths", {
    # whole-number weights take the packed path, others the two-pass one
    cases <- expand.grid(n = c(1, 2, 3, 5, 16, 17, 100, 1000), whole = c(TRUE, FALSE))
    for (row in seq_len(nrow(cases))) {
        n <- cases$n[row]
        set.seed(n)
        u <- sample.int(n) - 1L
        w <- if (cases$whole[row]) sample(1:3, n, replace = TRUE) else runif(n)
        we <- w * rbinom(n, 1, 0.5)
        got <- Noralix:::dominance_counts(u, w, we)
        lower <- vapply(seq_len(n), function(i) sum(w[seq_len(i - 1L)][u[seq_len(i - 1L)] < u[i]]),
                        numeric(1))
        lower_events <- vapply(seq_len(n), function(i)
            sum(we[seq_len(i - 1L)][u[seq_len(i - 1L)] < u[i]]), numeric(1))
        expect_equal(got$lower, lower, label = paste("lower, n =", n))
        expect_equal(got$lower_events, lower_events, label = paste("events, n =", n))
    }
})

test_that("concordance of a fit uses its predictor, strata and weights; newdata refits nothing", {
    dat <- diag_fixture(n = 60, seed = 13)
    fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, strata = g, weights = w)
    cc <- concordance(fit)
    ref <- brute_concordance(dat$time, dat$status, dat$g, dat$w, fit$linear.predictors)
    expect_equal(cc$concordance, ref[["concordance"]])
    expect_s3_class(cc, "cox_concordance")
    expect_output(print(cc), "Concordance = ")

    unweighted <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, strata = g)
    expect_equal(concordance(unweighted, newdata = dat)[1:3], concordance(unweighted)[1:3])
    half <- dat[1:30, ]
    lp <- predict(unweighted, newdata = half)
    expect_equal(concordance(unweighted, newdata = half)$concordance,
                 brute_concordance(half$time, half$status, half$g, rep(1, 30), lp)[["concordance"]])

    mfit <- cox_fit_matrix(cbind(x1 = dat$x1), dat$time, dat$status)
    expect_error(concordance(mfit, newdata = dat), "only possible for fits made by cox_fit")
    expect_error(concordance(lm(x1 ~ x2, dat)), "must be a model made by cox_fit")
})
