test_that("predictions centre on the overall means, the stratum means or zero", {
    d <- make_cox_data(80, 29)
    fit <- cox_fit(cbind(time, status) ~ a + g + strata(s), data = d, weights = w, offset = off)
    x <- unname(model.matrix(~ a + g, d)[, -1])
    b <- coef(fit)
    v <- vcov(fit)
    # weighted means by hand, overall and within each stratum
    overall <- colSums(x * d$w) / sum(d$w)
    within <- t(vapply(split(seq_len(nrow(d)), d$s), function(i)
        colSums(x[i, ] * d$w[i]) / sum(d$w[i]), numeric(3)))
    centres <- list(overall = matrix(overall, nrow(d), 3, byrow = TRUE),
                    strata = unname(within[as.character(d$s), ]),
                    zero = matrix(0, nrow(d), 3))
    for (ref in names(centres)) {
        xc <- x - centres[[ref]]
        lp <- drop(xc %*% b) + d$off
        se <- sqrt(rowSums((xc %*% v) * xc))
        p <- predict(fit, se.fit = TRUE, reference = ref)
        expect_equal(unname(p$fit), lp, tolerance = 1e-12, label = ref)
        expect_equal(unname(p$se.fit), se, tolerance = 1e-12, label = ref)
        expect_equal(unname(predict(fit, newdata = d[10:20, ], reference = ref)), lp[10:20],
                     tolerance = 1e-12, label = ref)
        expect_equal(unname(predict(fit, type = "risk", reference = ref)), exp(lp),
                     tolerance = 1e-12, label = ref)
        expect_equal(unname(rowSums(predict(fit, type = "terms", reference = ref))),
                     drop(xc %*% b), tolerance = 1e-12, label = ref)
    }
    expect_identical(predict(fit, reference = "overall"), fit$linear.predictors)
    # centred on its own stratum, the weighted predictor sums to zero in each
    lp0 <- predict(fit, reference = "strata") - d$off
    expect_equal(as.vector(tapply(d$w * lp0, d$s, sum)), c(0, 0), tolerance = 1e-12)
    expect_error(predict(fit, newdata = d[1:3, c("a", "g", "off")], reference = "strata"),
                 "stratum of every row")
    # without strata the stratum means are the overall means
    plain <- cox_fit(rossi_formula, data = rossi)
    expect_equal(predict(plain, reference = "strata"), predict(plain), tolerance = 1e-12)
    expect_equal(unname(predict(plain, reference = "zero")),
                 unname(drop(model.matrix(plain) %*% coef(plain))), tolerance = 1e-12)
    expect_error(predict(plain, reference = "median"), "'reference' must be one of")
})
