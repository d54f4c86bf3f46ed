# Case weights multiplied by c: the coefficients stay, the variance is
# divided by c, and the log partial likelihood becomes c * L - c * log(c) * D
# with D the weighted number of events; likelihood-ratio, Wald and score
# statistics are multiplied by c, AIC follows the log-likelihood.
test_that("every reported quantity maps back exactly under weights times c", {
    set.seed(41)
    w <- runif(432, 0.5, 2)
    x <- as.matrix(rossi[c("age", "prio")])
    for (ties in c("efron", "breslow")) {
        base <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = w,
                        strata = fin, ties = ties)
        D <- sum(w * rossi$arrest)
        for (k in c(1e-200, 1e-30, 1e-5, 3, 1e5, 1e30, 1e200)) {
            label <- sprintf("%s, c = %g", ties, k)
            fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = k * w,
                           strata = fin, ties = ties)
            expect_true(fit$converged, label = label)
            expect_equal(coef(fit), coef(base), tolerance = 1e-10, label = label)
            expect_equal(vcov(fit) * k, vcov(base), tolerance = 1e-9, label = label)
            mapped <- k * base$loglik - k * log(k) * D
            expect_equal(fit$loglik, mapped, tolerance = 1e-10, label = label)
            # and independently, the brute-force likelihood on the caller's weights
            expect_equal(fit$loglik[2L],
                         brute_loglik(unname(coef(fit)), x, rossi$week, rossi$arrest,
                                      strata = rossi$fin, weights = k * w, ties = ties),
                         tolerance = 1e-10, label = label)
            expect_equal(summary(fit)$tests[, "statistic"],
                         k * summary(base)$tests[, "statistic"], tolerance = 1e-8, label = label)
            expect_equal(AIC(fit), -2 * mapped[2L] + 2 * 2, tolerance = 1e-10, label = label)
        }
    }
})

test_that("a weight total beyond double precision is rescaled, not reported as NA", {
    # Censored rows of weight 1e306 make the total overflow while the log
    # partial likelihood (events of weight 1) stays in range.
    w <- ifelse(rossi$arrest == 1L, 1, 1e306)
    expect_false(is.finite(sum(w)))
    fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = w)
    expect_true(fit$converged)
    small <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = w / 1024)
    expect_equal(coef(fit), coef(small), tolerance = 1e-10)
    D <- sum(rossi$arrest) / 1024
    expect_equal(fit$loglik, 1024 * small$loglik - 1024 * log(1024) * D, tolerance = 1e-10)
    expect_error(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi,
                         weights = rep(1e306, 432)), "'weights' are too large")
    expect_error(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi,
                         weights = c(Inf, rep(1, 431))), "observation 1 is Inf")
})
