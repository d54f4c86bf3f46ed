test_that("without covariates the baseline is the Nelson-Aalen estimate", {
    d <- make_cox_data(40, 11, curve_columns)
    fit <- cox_fit(cbind(time, status) ~ 1, data = d, weights = w, ties = "breslow")
    b <- cox_baseline(fit)
    event_times <- sort(unique(d$time[d$status == 1]))
    na_hazard <- vapply(event_times, function(t)
        sum(d$w[d$time == t & d$status == 1]) / sum(d$w[d$time >= t]), 0)
    expect_equal(b$time, event_times)
    expect_equal(b$hazard, na_hazard, tolerance = 1e-13)
    expect_equal(b$cumhaz, cumsum(na_hazard), tolerance = 1e-13)
    expect_equal(b$surv, exp(-cumsum(na_hazard)), tolerance = 1e-13)
    expect_identical(b$n.risk, vapply(event_times, function(t) sum(d$time >= t), 1L))
    expect_identical(b$n.event,
                     vapply(event_times, function(t) sum(d$time == t & d$status == 1), 1L))
    expect_equal(b$wt.event,
                 vapply(event_times, function(t) sum(d$w[d$time == t & d$status == 1]), 0))

    # a covariate held at coefficient 0 leaves every risk score at 1
    x <- cbind(z = rnorm(40))
    held <- cox_fit_matrix(x, d$time, d$status, weights = d$w, init = 0, ties = "breslow",
                           control = cox_control(maxiter = 0))
    expect_equal(cox_baseline(held)$cumhaz, cumsum(na_hazard), tolerance = 1e-13)
})

test_that("a tied group's increment is its event weight over the whole risk set, for both tie methods", {
    # three events tied at time 2 with risks e^0, e^1, e^2 plus one censored
    # subject at time 2 (in the risk set) and one later subject
    time <- c(1, 2, 2, 2, 2, 3, rep(5, 14))
    status <- c(1, 1, 1, 1, 0, 1, rep(0, 14))
    x <- cbind(z = c(0, 0, 1, 2, 0, 1, rep(0, 14)))
    tied <- exp(0) + exp(1) + exp(2)
    others <- exp(0) + exp(1) + 14
    for (ties in c("efron", "breslow")) {
        fit <- cox_fit_matrix(x, time, status, init = 1, ties = ties,
                              control = cox_control(maxiter = 0))
        b <- cox_baseline(fit, centered = FALSE)
        expect_equal(b$hazard[b$time == 2], 3 / (others + tied), tolerance = 1e-14, info = ties)
        # so the expected counts of the rows add up to the events
        expect_equal(sum(predict(fit, type = "expected")), sum(status), tolerance = 1e-13,
                     info = ties)
    }
})

test_that("the baseline matches brute-force risk sets with weights, strata and both tie methods", {
    d <- make_cox_data(36, 11, curve_columns)
    for (ties in c("breslow", "efron")) {
        fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, strata = g,
                       ties = ties)
        beta <- coef(fit)
        b <- cox_baseline(fit, centered = FALSE)
        for (s in c("a", "b")) {
            ds <- d[d$g == s, ]
            steps <- oracle_hazard(beta, cox_data(ds$time, ds$status, ds[c("x1", "x2")],
                                                  weights = ds$w))
            times <- vapply(steps, `[[`, 0, "time")
            dh <- tapply(vapply(steps, `[[`, 0, "dH"), times, sum)
            bs <- b[b$strata == s, ]
            expect_equal(bs$time, as.numeric(names(dh)), info = ties)
            expect_equal(bs$hazard, unname(as.vector(dh)), tolerance = 1e-12, info = ties)
            expect_equal(bs$cumhaz, cumsum(unname(as.vector(dh))), tolerance = 1e-12,
                         info = ties)
        }
        centred <- cox_baseline(fit)
        expect_equal(centred$cumhaz, b$cumhaz * exp(sum(fit$means * beta)), tolerance = 1e-12)
        expect_identical(levels(centred$strata), c("a", "b"))
    }
})

test_that("a censored-only stratum or time adds no rows but stays in the risk sets", {
    d <- make_cox_data(30, 11, curve_columns)
    d$status[d$g == "b"] <- 0
    d$status[d$time == 9] <- 0
    fit <- cox_fit(cbind(time, status) ~ x1, data = d, strata = g, ties = "breslow")
    b <- cox_baseline(fit, centered = FALSE)
    expect_true(all(b$strata == "a"))
    expect_false(9 %in% b$time)
    da <- d[d$g == "a", ]
    steps <- oracle_hazard(coef(fit), cox_data(da$time, da$status, da["x1"]))
    expect_equal(b$cumhaz, cumsum(vapply(steps, `[[`, 0, "dH")), tolerance = 1e-12)
})

test_that("cox_baseline rejects bad arguments", {
    fit <- cox_fit(cbind(week, arrest) ~ age, data = rossi)
    expect_error(cox_baseline(list()), "'fit' must be a fit made by cox_fit")
    expect_error(cox_baseline(fit, centered = NA), "'centered' must be TRUE or FALSE")
    expect_error(cox_baseline(fit, centered = "yes"), "'centered' must be TRUE or FALSE")
})
