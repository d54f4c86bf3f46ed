concordance_columns <- list(time = grid_times(6), status = binary(0.6), strata = one_of(1:3),
                            weights = uniform(0.2, 3, digits = 1), lp = normal(digits = 1))

native_index <- function(d, lp = d$lp)
    Noralix:::native_concordance(d$time, d$status, d$strata, d$weights, lp)

pair_index <- function(d, weights = d$weights)
    oracle_concordance(d$lp, cox_data(d$time, d$status, strata = d$strata, weights = weights))

test_that("the pair counts match enumeration of every pair, with ties and strata", {
    cases <- list(list(n = 25, seed = 1, weighted = FALSE, strata = FALSE),
                  list(n = 40, seed = 2, weighted = TRUE, strata = TRUE),
                  list(n = 57, seed = 3, weighted = FALSE, strata = TRUE),
                  list(n = 64, seed = 4, weighted = TRUE, strata = FALSE),
                  list(n = 3, seed = 5, weighted = FALSE, strata = FALSE))
    for (cs in cases) {
        d <- make_cox_data(cs$n, cs$seed, concordance_columns)
        d$status[1] <- 1
        if (!cs$weighted) d$weights[] <- 1
        if (!cs$strata) d$strata[] <- 1
        got <- native_index(d)
        ref <- pair_index(d)
        label <- paste("case", cs$seed)
        expect_equal(got$concordance, ref$concordance, label = label)
        expect_equal(got$counts[c("concordant", "discordant", "tied")],
                     ref$counts[c("concordant", "discordant", "tied")], label = label)
    }
})

test_that("the standard error is the infinitesimal jackknife of the pair count", {
    d <- make_cox_data(45, 9, concordance_columns)
    got <- native_index(d)
    h <- 1e-6
    influence <- vapply(seq_along(d$time), function(i) {
        up <- dn <- d$weights
        up[i] <- up[i] * (1 + h)
        dn[i] <- dn[i] * (1 - h)
        (pair_index(d, up)$concordance - pair_index(d, dn)$concordance) / (2 * h)
    }, numeric(1))
    expect_equal(got$std.err, sqrt(sum(influence^2)), tolerance = 1e-6)
})

test_that("negating the predictor gives one minus the concordance", {
    d <- make_cox_data(80, 12, concordance_columns)
    a <- native_index(d)
    b <- native_index(d, -d$lp)
    expect_equal(b$concordance, 1 - a$concordance)
    expect_equal(b$std.err, a$std.err)
    expect_equal(b$counts[["concordant"]], a$counts[["discordant"]])
})

test_that("concordance of a fit uses its predictor, strata and weights; newdata refits nothing", {
    dat <- make_cox_data(60, 13, diag_columns)
    fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, strata = g, weights = w)
    cc <- concordance(fit)
    ref <- oracle_concordance(fit$linear.predictors,
                              cox_data(dat$time, dat$status, strata = dat$g, weights = dat$w))
    expect_equal(cc$concordance, ref$concordance)
    expect_s3_class(cc, "cox_concordance")
    expect_output(print(cc), "Concordance = ")

    unweighted <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, strata = g)
    expect_equal(concordance(unweighted, newdata = dat)[1:3], concordance(unweighted)[1:3])
    half <- dat[1:30, ]
    lp <- predict(unweighted, newdata = half)
    ref <- oracle_concordance(lp, cox_data(half$time, half$status, strata = half$g))
    expect_equal(concordance(unweighted, newdata = half)$concordance, ref$concordance)

    mfit <- cox_fit_matrix(cbind(x1 = dat$x1), dat$time, dat$status)
    expect_error(concordance(mfit, newdata = dat), "only possible for fits made by cox_fit")
    expect_error(concordance(lm(x1 ~ x2, dat)), "must be a model made by cox_fit")
})
