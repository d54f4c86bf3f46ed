test_that("tidy and glance give the Kaplan-Meier estimate and its medians", {
    d <- remission_data()
    km <- km_fit(cbind(time, status) ~ group, data = d)
    td <- tidy(km)
    expect_identical(names(td), c("curve", "time", "n.risk", "n.event", "estimate",
                                  "std.error", "conf.low", "conf.high"))
    ref <- oracle_km(d$time[22:42], d$status[22:42])
    placebo <- td[td$curve == "group=placebo", ]
    expect_equal(placebo$estimate, ref$surv, tolerance = 1e-14)
    expect_equal(placebo$n.risk, ref$n.risk)
    gl <- glance(km)
    expect_identical(gl$median, c(23, 8))
    expect_identical(gl$nevent, c(9, 21))
    expect_true(all(is.na(tidy(update(km, conf.int = FALSE))$conf.low)))
})

test_that("tidy and glance of the log-rank test give its table and statistic", {
    d <- remission_data()
    lr <- logrank_test(cbind(time, status) ~ group, data = d, rho = 1)
    ref <- oracle_logrank(d$time, d$status, d$group, rho = 1)
    gl <- glance(lr)
    expect_equal(gl$statistic, ref$chisq, tolerance = 1e-12)
    expect_identical(gl$df, 1L)
    expect_identical(gl$rho, 1)
    td <- tidy(lr)
    expect_identical(td$group, c("group=6-MP", "group=placebo"))
    expect_equal(td$expected, ref$expected, tolerance = 1e-13)
})
