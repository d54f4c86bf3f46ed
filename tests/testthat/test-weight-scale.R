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
            # compared after division by c: tiny values would otherwise be
            # compared in absolute terms
            mapped <- k * base$loglik - k * log(k) * D
            expect_equal(fit$loglik / k, base$loglik - log(k) * D, tolerance = 1e-10,
                         label = label)
            # and independently, the brute-force likelihood on the caller's weights
            expect_equal(fit$loglik[2L] / k,
                         oracle_loglik(unname(coef(fit)),
                                       cox_data(rossi$week, rossi$arrest, x, rossi$fin, k * w),
                                       ties) / k,
                         tolerance = 1e-10, label = label)
            # the concordance pair counts of the summary may be out of range
            # (with their own warning): the tests are not
            sm <- withCallingHandlers(summary(fit), warning = function(cond)
                if (grepl("pair counts", conditionMessage(cond))) invokeRestart("muffleWarning"))
            expect_equal(sm$tests[, "statistic"] / k,
                         summary(base)$tests[, "statistic"], tolerance = 1e-8, label = label)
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

# The diagnostics under weights times c. Each row gives a quantity and its
# degree: on weights c * w it is c^degree times its value on w (residuals,
# curves and indices are invariant, variances of the curves go with 1/c,
# chi-squares with c, the concordance pair counts with c^2); a fourth
# element names a part that stays as it is (the coefficients in the scaled
# Schoenfeld residuals). A value whose mapped result leaves the range of
# double precision must come with a warning naming the weights; every other
# call must be silent. Values are compared relative to the largest expected
# one, so that tiny values are not compared in absolute terms.
test_that("every diagnostic on weights times c follows the scale identities", {
    set.seed(41)
    w <- runif(432, 0.5, 2)
    nd <- rossi[c(1:3, 200, 431), ]
    make <- function(k, robust = FALSE)
        cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = k * w,
                strata = fin, robust = robust)
    resid_of <- function(type) function(m) unclass(residuals(m$fit, type = type))
    column <- function(tab, name) unname(unlist(as.data.frame(tab)[name]))
    identities <- list(
        list("martingale residuals", resid_of("martingale"), 0),
        list("deviance residuals", resid_of("deviance"), 0),
        list("score residuals", resid_of("score"), 0),
        list("Schoenfeld residuals", resid_of("schoenfeld"), 0),
        list("scaled Schoenfeld residuals", resid_of("scaledsch"), -1,
             function(m) rep(unname(coef(m$fit)), each = sum(rossi$arrest))),
        list("dfbeta residuals", resid_of("dfbeta"), 0),
        list("dfbetas residuals", resid_of("dfbetas"), 0.5),
        list("robust variance", function(m) vcov(m$robust), 0),
        list("robust score test", function(m) m$robust$robust_score, 0),
        list("concordance, its standard error and pair counts", function(m) {
            cc <- concordance(m$fit)
            c(cc$concordance, cc$std.err, cc$counts)
        }, c(0, 0, 2, 2, 2, 2)),
        list("baseline hazard", function(m) cox_baseline(m$fit)$hazard, 0),
        list("baseline event weights", function(m) cox_baseline(m$fit)$wt.event, 1),
        list("survival curves", function(m)
            column(cox_survival(m$fit)$table, c("cumhaz", "surv")), 0),
        list("standard errors of the curves", function(m)
            column(cox_survival(m$fit)$table, c("se.cumhaz", "se.surv")), -0.5),
        list("curves of new data", function(m)
            column(cox_survival(m$fit, newdata = nd)$table, "surv"), 0),
        list("standard errors of the curves of new data", function(m)
            column(cox_survival(m$fit, newdata = nd)$table, "se.surv"), -0.5),
        list("summary of the curves", function(m)
            column(summary(cox_survival(m$fit), times = c(10, 30))$table, "surv"), 0),
        list("standard errors in the summary of the curves", function(m)
            column(summary(cox_survival(m$fit), times = c(10, 30))$table, "se.surv"), -0.5),
        list("expected counts", function(m) predict(m$fit, type = "expected"), 0),
        list("standard errors of the expected counts", function(m)
            predict(m$fit, type = "expected", se.fit = TRUE)$se.fit, -0.5),
        list("predicted survival", function(m) predict(m$fit, type = "survival"), 0),
        list("standard errors of the predicted survival", function(m)
            predict(m$fit, type = "survival", se.fit = TRUE)$se.fit, -0.5),
        list("proportional-hazards chi-squares", function(m) column(ph_test(m$fit)$table, "chisq"), 1),
        list("analysis of deviance", function(m) anova(m$fit)$Chisq, 1),
        list("likelihood-ratio tests of drop1", function(m) drop1(m$fit, test = "Chisq")$LRT, 1),
        list("likelihood-ratio tests of add1", function(m)
            add1(m$small, ~ . + prio, test = "Chisq")$LRT, 1))

    noisy <- function(f) {
        said <- character(0)
        value <- withCallingHandlers(f(), warning = function(cond) {
            said <<- c(said, conditionMessage(cond))
            invokeRestart("muffleWarning")
        })
        list(value = value, said = said)
    }
    fits <- function(k)
        list(fit = make(k), robust = make(k, robust = TRUE),
             small = cox_fit(cbind(week, arrest) ~ age, data = rossi, weights = k * w,
                             strata = fin))
    base <- fits(1)
    for (k in c(1e-200, 1e-5, 1e5, 1e200)) {
        scaled <- fits(k)
        for (id in identities) {
            label <- sprintf("%s, c = %g", id[[1L]], k)
            reference <- unname(id[[2L]](base))
            fixed <- if (length(id) > 3L) id[[4L]](base) else 0
            change <- (reference - fixed) * k^id[[3L]]
            expected <- fixed + change
            got <- noisy(function() id[[2L]](scaled))
            inside <- is.na(reference) | reference == fixed |
                (is.finite(change) & abs(change) >= .Machine$double.xmin)
            if (all(inside))
                expect_identical(got$said, character(0), label = label)
            else
                expect_match(got$said, "'weights'", all = FALSE, label = label)
            size <- max(abs(expected[inside]), na.rm = TRUE)
            expect_equal(unname(got$value)[inside] / size, expected[inside] / size,
                         tolerance = 1e-10, label = label)
        }
    }
})

# The bands of the curves: on weights c * w the standard errors are those on
# w divided by sqrt(c), so a band at the normal quantile z is the band on w
# at z / sqrt(c). At c = 1e200 the bands close onto the curve; at 1e-200
# they open to [0, 1].
test_that("the bands of the curves on weights times c are those on w at another level", {
    set.seed(41)
    w <- runif(432, 0.5, 2)
    nd <- rossi[c(1:3, 200, 431), ]
    make <- function(k)
        cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = k * w, strata = fin)
    base <- make(1)
    z <- qnorm(0.975)
    level <- function(q) 2 * pnorm(q) - 1
    bands <- function(fit, profiles, conf.int, conf.type) {
        s <- if (profiles) cox_survival(fit, newdata = nd, conf.int = conf.int, conf.type = conf.type)
             else cox_survival(fit, conf.int = conf.int, conf.type = conf.type)
        s$table[c("surv", "lower", "upper")]
    }
    for (conf.type in c("log", "log-log", "plain")) for (profiles in c(FALSE, TRUE))
        for (k in c(1e-200, 1e-5, 1e5, 1e200)) {
            label <- sprintf("%s bands, %s, c = %g", conf.type,
                             if (profiles) "new data" else "mean curve", k)
            scaled <- make(k)
            if (k == 1e200) {
                got <- bands(scaled, profiles, 0.95, conf.type)
                expect_equal(got$lower, got$surv, tolerance = 1e-10, label = label)
                expect_equal(got$upper, got$surv, tolerance = 1e-10, label = label)
            } else if (k == 1e-200) {
                got <- bands(scaled, profiles, 0.95, conf.type)
                expect_true(all(got$lower == 0 & got$upper == 1), label = label)
            } else if (k > 1) {
                expect_equal(bands(scaled, profiles, 0.95, conf.type),
                             bands(base, profiles, level(z / sqrt(k)), conf.type),
                             tolerance = 1e-10, label = label)
            } else {
                expect_equal(bands(scaled, profiles, level(z * sqrt(k)), conf.type),
                             bands(base, profiles, 0.95, conf.type),
                             tolerance = 1e-10, label = label)
            }
        }
})

test_that("Kaplan-Meier and the log-rank test follow the weight identities at any scale", {
    set.seed(5)
    d <- data.frame(time = rossi$week, status = rossi$arrest, g = rossi$fin,
                    w0 = runif(432, 0.5, 2))
    km0 <- km_fit(cbind(time, status) ~ g, data = d, weights = w0)
    for (c in c(1e-200, 1e-5, 1e5, 1e200)) {
        d$w <- d$w0 * c
        km <- km_fit(cbind(time, status) ~ g, data = d, weights = w)
        expect_equal(km$table$surv, km0$table$surv, tolerance = 1e-12, label = c)
        expect_equal(km$table$n.risk / c, km0$table$n.risk, tolerance = 1e-12, label = c)
        expect_equal(km$table$std.err * sqrt(c), km0$table$std.err, tolerance = 1e-10,
                     label = c)
        # the hypergeometric variance has n - 1 on the caller's weights, so
        # the statistic is no multiple of the one on w0: it is compared with
        # the explicit sums where they are representable
        run <- function() logrank_test(cbind(time, status) ~ g, data = d, weights = w)
        if (c < 1) expect_warning(lr <- run(), "no variance") else lr <- run()
        expect_true(is.finite(lr$chisq), label = c)
        # (below one case in total, n - 1 < 0 leaves no variance at all)
        if (c == 1e5) {
            ref <- oracle_logrank(d$time, d$status, d$g, w = d$w)
            expect_equal(lr$chisq, ref$chisq, tolerance = 1e-10, label = c)
            expect_equal(lr$table$expected, ref$expected, tolerance = 1e-12, label = c)
        } else {
            # far above 1 the - 1 is lost to rounding
            lr_big <- logrank_test(cbind(time, status) ~ g, data = transform(d, w = w0 * 1e5),
                                   weights = w)
            if (c > 1e5)
                expect_equal(lr$chisq / c, lr_big$chisq / 1e5, tolerance = 1e-4, label = c)
        }
    }
})
