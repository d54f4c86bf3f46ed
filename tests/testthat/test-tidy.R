test_that("tidy of a fit reproduces the published rossi table and its intervals", {
    fit <- cox_fit(rossi_formula, data = rossi)
    tab <- tidy(fit, conf.int = TRUE, conf.level = 0.9)
    expect_identical(names(tab), c("term", "estimate", "std.error", "statistic", "p.value",
                                   "conf.low", "conf.high"))
    # Fox and Weisberg, An R Companion to Applied Regression (2nd ed., 2011),
    # appendix on Cox regression, the rossi fit with Efron ties; their race
    # and mar are coded the other way round, which flips those two signs.
    published <- c(-0.37942, -0.05744, -0.31390, -0.14980, 0.43370, -0.08487, 0.09150)
    published_se <- c(0.19138, 0.02200, 0.30799, 0.21222, 0.38187, 0.19576, 0.02865)
    expect_equal(round(tab$estimate, 5), published)
    expect_equal(round(tab$std.error, 5), published_se)
    expect_equal(round(glance(fit)$statistic.log, 2), 33.27)
    # the interval is estimate +- z * se, by hand
    z <- qnorm(0.95)
    expect_equal(tab$conf.low, tab$estimate - z * tab$std.error, tolerance = 1e-12)
    expect_equal(tab$conf.high, tab$estimate + z * tab$std.error, tolerance = 1e-12)
    expect_equal(tab$p.value, 2 * pnorm(-abs(tab$estimate / tab$std.error)))
    hr <- tidy(fit, conf.int = TRUE, conf.level = 0.9, exponentiate = TRUE)
    expect_equal(hr$estimate, exp(tab$estimate))
    expect_equal(hr[c("conf.low", "conf.high")], exp(tab[c("conf.low", "conf.high")]))
    expect_identical(hr$std.error, tab$std.error)
    expect_error(tidy(fit, conf.int = "yes"), "'conf.int' must be TRUE or FALSE")
    expect_error(tidy(fit, conf.level = 95), "'conf.level' must be a single number")
})

test_that("tidy lists covariates only, with robust errors and aliased rows as the fit has them", {
    d <- make_cox_data(90, 31)
    d$id <- rep(1:30, 3)
    d$a2 <- -d$a
    fit <- cox_fit(cbind(time, status) ~ a + a2 + g + strata(s) + cluster(id), data = d,
                   robust = TRUE)
    tab <- tidy(fit)
    expect_identical(tab$term, c("a", "a2", "gv", "gw"))
    expect_true(is.na(tab$estimate[2L]))
    expect_equal(tab$std.error[-2L], unname(sqrt(diag(fit$robust_var))), tolerance = 1e-12)
})

test_that("glance gathers the fit's tests, likelihood and concordance in one row", {
    d <- make_cox_data(80, 33)
    fit <- cox_fit(cbind(time, status) ~ a + b + g, data = d, strata = s, ties = "breslow")
    g <- glance(fit)
    expect_identical(nrow(g), 1L)
    x <- model.matrix(fit)
    ll <- oracle_loglik(coef(fit), cox_data(d$time, d$status, x, d$s), "breslow")
    ll0 <- oracle_loglik(numeric(4), cox_data(d$time, d$status, x, d$s), "breslow")
    expect_equal(g$logLik, ll, tolerance = 1e-10)
    expect_equal(g$statistic.log, 2 * (ll - ll0), tolerance = 1e-8)
    expect_equal(g$p.value.log, pchisq(g$statistic.log, 4, lower.tail = FALSE))
    b <- coef(fit)
    expect_equal(g$statistic.wald, drop(b %*% solve(vcov(fit), b)), tolerance = 1e-10)
    expect_equal(g$AIC, -2 * ll + 8, tolerance = 1e-10)
    expect_equal(g$BIC, -2 * ll + 4 * log(sum(d$status)), tolerance = 1e-10)
    expect_equal(c(g$n, g$nevent, g$df), c(80, sum(d$status), 4))
    expect_equal(g$concordance, concordance(fit)$concordance)
    expect_true(is.na(g$statistic.robust))
    expect_equal(glance(update(fit, robust = TRUE))$statistic.robust,
                 update(fit, robust = TRUE)$robust_score)
})

test_that("augment lines the predictions and residuals up with the rows of the data", {
    d <- make_cox_data(50, 35)
    d$a[c(4, 9)] <- NA
    for (action in c("na.omit", "na.exclude")) {
        fit <- cox_fit(cbind(time, status) ~ a + g, data = d, na.action = get(action))
        used <- -c(4, 9)
        direct <- cox_fit(cbind(time, status) ~ a + g, data = d[used, ])
        for (data in list(NULL, d)) {
            out <- augment(fit, data = data, se_fit = TRUE)
            expect_identical(nrow(out), if (is.null(data)) 48L else 50L, label = action)
            rows <- if (is.null(data)) seq_len(48) else seq_len(50)[used]
            if (!is.null(data))
                expect_true(all(is.na(out$.fitted[c(4, 9)]) & is.na(out$.resid[c(4, 9)])))
            expect_equal(out$.fitted[rows], unname(direct$linear.predictors),
                         tolerance = 1e-12, label = action)
            expect_equal(out$.resid[rows], unname(residuals(direct)), tolerance = 1e-12,
                         label = action)
            expect_equal(out$.se.fit[rows], unname(predict(direct, se.fit = TRUE)$se.fit),
                         tolerance = 1e-12, label = action)
        }
    }
    new <- augment(fit, newdata = d[1:5, ], type.predict = "risk")
    expect_equal(new$.fitted, unname(predict(fit, d[1:5, ], type = "risk")))
    expect_false(".resid" %in% names(new))
    expect_error(augment(fit, data = d[1:10, ]), "must have the 48 rows of the fit")
})

test_that("augment splits the response into columns named as in the data", {
    d <- transform(rossi[1:60, ], start = 0, week52 = week / 52)
    cases <- list(
        list(cbind(week, arrest) ~ age + fin, c("week", "arrest")),
        list(cbind(start, week, arrest) ~ age + fin, c("start", "week", "arrest")),
        # unnamed parts, or names taken by a covariate (the time itself, so
        # that fit drifts and warns)
        list(cbind(week / 52, arrest) ~ age + fin, c(".time", ".status")),
        list(cbind(start, week, arrest == 1) ~ age + fin, c(".start", ".stop", ".status")),
        list(cbind(week52, arrest) ~ age + week52, c(".time", ".status")))
    for (case in cases) {
        label <- deparse1(case[[1L]])
        fit <- if ("week52" %in% all.vars(case[[1L]][[3L]]))
                   suppressWarnings(cox_fit(case[[1L]], data = d))
               else cox_fit(case[[1L]], data = d)
        out <- augment(fit)
        parts <- case[[2L]]
        rest <- setdiff(all.vars(case[[1L]][[3L]]), "week52")
        expect_identical(names(out)[seq_along(parts)], parts, label = label)
        expect_true(all(rest %in% names(out)), label = label)
        y <- unclass(model.response(model.frame(fit)))
        for (j in seq_along(parts))
            expect_equal(out[[parts[j]]], unname(as.double(y[, j])), label = label)
        expect_equal(out$.fitted, unname(predict(fit)), label = label)
        expect_identical(nrow(out), 60L, label = label)
    }
})

test_that("curves, proportional-hazards tests and concordance have tidy and glance", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + age + strata(race), data = rossi)
    curves <- cox_survival(fit)
    tc <- tidy(curves)
    expect_identical(names(tc), c("curve", "strata", "time", "n.risk", "n.event", "estimate",
                                  "std.error", "conf.low", "conf.high"))
    expect_equal(tc$estimate, curves$table$surv)
    expect_identical(glance(curves)$nevent, as.integer(tapply(rossi$arrest, rossi$race, sum)))
    pt <- ph_test(cox_fit(cbind(week, arrest) ~ fin + age + race + prio, data = rossi))
    expect_identical(tidy(pt)$term, c("fin", "age", "race", "prio"))
    expect_equal(tidy(pt)$statistic, unname(pt$table[1:4, "chisq"]))
    expect_equal(unlist(glance(pt)[c("statistic", "df", "p.value")]),
                 pt$table["GLOBAL", ], ignore_attr = TRUE)
    one <- ph_test(cox_fit(cbind(week, arrest) ~ age, data = rossi))
    expect_equal(glance(one)$statistic, one$table[1L, "chisq"])
    cc <- concordance(fit)
    t2 <- tidy(cc, conf.int = TRUE, conf.level = 0.8)
    expect_equal(c(t2$conf.low, t2$conf.high),
                 cc$concordance + c(-1, 1) * qnorm(0.9) * cc$std.err)
    expect_equal(glance(cc)$comparable, cc$counts[["comparable"]])
})
