# Rows of the trust table for the diagnostics: residuals, the PH test,
# curves, expected counts and predictions work from the data the fit was
# computed from, agree with each other, and treat missing values one way.

trust_cases_diag <- function()
{
    rossi_ap <- cbind(week, arrest) ~ age + prio
    cases <- list(
        trust_case("diagnostics of a fit ignore a later shuffle of the caller's column",
            function() {
                dd <- rossi
                fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = dd)
                dd$age <- rev(dd$age)
                list(fit = fit, ph = ph_test(fit, "identity"), mart = residuals(fit),
                     aov = anova(fit))
            }, "value", check = function(r) {
                b <- coef(r$fit)
                x <- as.matrix(rossi[c("age", "prio")])
                ref <- oracle_residuals(b, cox_data(rossi$week, rossi$arrest, x), "breslow")
                expect_equal(unname(r$mart), ref$martingale, tolerance = 1e-10)
                ph <- oracle_ph_test(b, cox_data(rossi$week, rossi$arrest, x), "efron", identity)
                expect_equal(unname(r$ph$table[1:2, "chisq"]), unname(ph$single), tolerance = 1e-6)
                age_only <- optimize(function(a) oracle_loglik(a, cox_data(rossi$week, rossi$arrest,
                                                                           rossi["age"])),
                                     c(-1, 1), maximum = TRUE, tol = 1e-10)$objective
                expect_equal(r$aov["age", "loglik"], age_only, tolerance = 1e-8)
            }),
        trust_case("a random subset is drawn once: diagnostics repeat and match a refit on its rows",
            function() {
                set.seed(5)
                fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi,
                               subset = runif(432) < 0.5)
                list(fit = fit, first = residuals(fit, "score"), again = residuals(fit, "score"),
                     curve = cox_survival(fit, data.frame(age = 30, prio = 2))$table)
            }, "value", check = function(r) {
                expect_identical(r$first, r$again)
                rows <- as.integer(names(r$fit$linear.predictors))
                refit <- cox_fit(rossi_ap, data = rossi[rows, ])
                expect_equal(unname(r$first), unname(residuals(refit, "score")), tolerance = 1e-9)
                expect_equal(r$curve$surv,
                             cox_survival(refit, data.frame(age = 30, prio = 2))$table$surv,
                             tolerance = 1e-10)
            }),
        trust_case("rows removed from the caller's data after the fit leave its diagnostics whole",
            function() {
                dd <- rossi
                fit <- cox_fit(cbind(week, arrest) ~ age + prio + fin, data = dd)
                before <- list(residuals(fit, "dfbeta"), ph_test(fit)$table, anova(fit),
                               cox_survival(fit, dd[1:2, ])$table)
                dd <- dd[1:100, ]
                list(before = before,
                     after = list(residuals(fit, "dfbeta"), ph_test(fit)$table, anova(fit),
                                  cox_survival(fit, rossi[1:2, ])$table))
            }, "value", check = function(r) expect_identical(r$after, r$before)),
        trust_case("the model frame of a fit whose data changed is refused, not rebuilt differently",
            function() {
                dd <- rossi
                fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = dd)
                dd$age <- rev(dd$age)
                model.frame(fit)
            }, "error", "^the data of this fit have changed since it was fitted; refit or use model = TRUE$"),
        trust_case("a fit that kept no covariates refuses diagnostics once the data changed",
            function() {
                dd <- rossi
                fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = dd)
                fit$model_matrix <- NULL
                dd$prio <- rev(dd$prio)
                ph_test(fit)
            }, "error", "^the data of this fit have changed since it was fitted; refit or use x = TRUE$"),
        trust_case("a fit without its response refuses diagnostics once the data changed",
            function() {
                dd <- rossi
                fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = dd, y = FALSE)
                dd$week <- rev(dd$week)
                residuals(fit)
            }, "error", "^the data of this fit have changed since it was fitted; refit or use y = TRUE$"),
        trust_case("scaled Schoenfeld residuals of a weighted fit are scaled by the number of events",
            function() {
                d <- schoenfeld_weights_data()
                cox_fit(cbind(t, e) ~ x, data = d, weights = w)
            }, "value", check = function(fit) {
                d <- schoenfeld_weights_data()
                scaled <- residuals(fit, "scaledsch")
                expect_equal(scaled[c(1, 2, 5), 1], c(-6.467889, 9.943385, 1.229892),
                             tolerance = 1e-6)
                # by hand: the maximum of the explicit likelihood, its curvature
                # and each event's covariate less its risk-set mean
                ll <- function(b) oracle_loglik(b, cox_data(d$t, d$e, d["x"], weights = d$w))
                b <- optimize(ll, c(-20, 20), maximum = TRUE, tol = 1e-12)$maximum
                v <- 1 / -numeric_hessian(ll, b)[1, 1]
                r <- exp(b * d$x)
                sch <- vapply(1:5, function(i) {
                    at <- d$t >= d$t[i]
                    d$x[i] - sum((d$w * r * d$x)[at]) / sum((d$w * r)[at])
                }, 0)
                expect_equal(unname(scaled[, 1]), b + 5 * v * sch, tolerance = 1e-5)
                expect_equal(ph_test(fit)$y[, 1], unname(scaled[, 1]))
            }),
        trust_case("Efron expected counts of rossi add up to the 114 events and agree with the residuals",
            function() cox_fit(cbind(week, arrest) ~ fin + age + prio + race, data = rossi),
            "value", check = function(fit) check_expected_counts(fit, rossi, "week", "arrest")),
        trust_case("weighted, stratified Efron expected counts agree with residuals, curves and risk sets",
            function() {
                d <- make_cox_data(40, 3, curve_columns)
                cox_fit(cbind(time, status) ~ x1 + x2, data = d, weights = w, strata = g)
            }, "value", check = function(fit)
                check_expected_counts(fit, make_cox_data(40, 3, curve_columns), "time", "status",
                                      "w", "g"))
    )
    c(cases, na_cases())
}

# Five events, one of weight 2: a total event weight of 6 against 5 events.
schoenfeld_weights_data <- function()
    data.frame(x = c(0.209325, 0.693919, 0.443804, 0.065636, 0.386294),
               t = c(5.269797, 6.601666, 7.335846, 11.684092, 12.678458),
               e = 1, w = c(1, 1, 2, 1, 1))

# The one expected count of a fit on its training data 'd': status less the
# martingale residual, adding up to the weighted events of each stratum,
# the survival prediction at each row's time equal to the curve of the row's
# profile in its stratum, and the relative risk times the cumulative hazard
# summed over explicit risk sets.
check_expected_counts <- function(fit, d, time, status, weight = NULL, stratum = NULL)
{
    n <- nrow(d)
    w <- if (is.null(weight)) rep(1, n) else d[[weight]]
    g <- if (is.null(stratum)) rep("all", n) else d[[stratum]]
    e <- predict(fit, type = "expected")
    expect_equal(unname(e), unname(d[[status]] - residuals(fit)), tolerance = 1e-12)
    for (s in unique(g))
        expect_equal(sum((w * e)[g == s]), sum((w * d[[status]])[g == s]), tolerance = 1e-12)
    surv <- predict(fit, type = "survival")
    x <- model.matrix(fit)
    risk <- exp(fit$linear.predictors)
    tied_events <- which(d[[status]] == 1 & (duplicated(d[[time]]) |
                                                 duplicated(d[[time]], fromLast = TRUE)))
    rows <- unique(c(head(tied_events, 6), 1:4))
    for (i in rows) {
        profile <- d[i, ]
        if (!is.null(stratum))
            profile$strata <- d[[stratum]][i]
        curve <- cox_survival(fit, profile, times = d[[time]][i])$table
        expect_equal(unname(surv[i]), curve$surv, tolerance = 1e-12)
        ds <- g == g[i]
        steps <- oracle_hazard(coef(fit), cox_data(d[[time]][ds], d[[status]][ds],
                                                   x[ds, , drop = FALSE], weights = w[ds]))
        dH <- sum(vapply(steps, function(st) if (st$time <= d[[time]][i]) st$dH else 0, 0))
        expect_equal(unname(e[i]),
                     unname(exp(sum(x[i, ] * coef(fit)))) * dH, tolerance = 1e-10)
    }
    expect_true(length(tied_events) > 0)
}

# New data with a missing covariate in row "b" and a missing time in row "c".
na_newdata <- function()
    data.frame(week = c(10, 20, NA, 40), age = c(20, NA, 30, 40), prio = c(1, 2, 3, 4),
               row.names = c("a", "b", "c", "d"))

# Every kind of prediction handles the incomplete rows of newdata one way:
# NA under na.pass and na.exclude, left out under na.omit, an error naming
# the row under na.fail; the complete rows get what a hand computation
# over explicit risk sets gives.
na_cases <- function()
{
    fit <- function() cox_fit(cbind(week, arrest) ~ age + prio, data = rossi)
    by_hand <- function(f, type) {
        nd <- na_newdata()
        lp <- drop(sweep(as.matrix(nd[c("age", "prio")]), 2, f$means) %*% coef(f))
        if (type == "lp")
            return(lp)
        if (type == "risk")
            return(exp(lp))
        steps <- oracle_hazard(coef(f), cox_data(rossi$week, rossi$arrest, rossi[c("age", "prio")]))
        H0 <- vapply(nd$week, function(t) {
            if (is.na(t)) return(NA_real_)
            sum(vapply(steps, function(st) if (st$time <= t) st$dH else 0, 0))
        }, 0)
        e <- exp(drop(as.matrix(nd[c("age", "prio")]) %*% coef(f))) * H0
        if (type == "expected") e else exp(-e)
    }
    incomplete <- list(lp = "b", risk = "b", expected = c("b", "c"), survival = c("b", "c"))
    rows <- lapply(names(incomplete), function(type) {
        trust_case(sprintf("predict(type = \"%s\") pads, drops or refuses rows of newdata with NA as na.action says", type),
            function() {
                f <- fit()
                nd <- na_newdata()
                list(fit = f,
                     pass = predict(f, nd, type = type),
                     exclude = predict(f, nd, type = type, na.action = na.exclude),
                     omit = predict(f, nd, type = type, na.action = na.omit),
                     fail = tryCatch(predict(f, nd, type = type, na.action = na.fail),
                                     error = conditionMessage))
            }, "value", check = function(r) {
                ref <- setNames(by_hand(r$fit, type), c("a", "b", "c", "d"))
                bad <- incomplete[[type]]
                ref[bad] <- NA
                expect_equal(r$pass, ref, tolerance = 1e-10)
                expect_equal(r$exclude, ref, tolerance = 1e-10)
                expect_equal(r$omit, ref[!names(ref) %in% bad], tolerance = 1e-10,
                             ignore_attr = "na.action")
                expect_match(r$fail, "^row 'b' of 'newdata' has a missing value in 'age'")
            })
    })
    c(rows, list(
        trust_case("cox_survival gives a curve of NA for a row of newdata with NA, or leaves it out",
            function() {
                f <- fit()
                nd <- na_newdata()
                list(fit = f, pass = cox_survival(f, nd, times = c(5, 30))$table,
                     omit = cox_survival(f, nd, times = c(5, 30), na.action = na.omit)$table,
                     predicted = predict(f, nd, type = "survival", times = c(5, 30)))
            }, "value", check = function(r) {
                expect_identical(levels(r$pass$curve), c("a", "b", "c", "d"))
                expect_true(all(is.na(r$pass$surv[r$pass$curve == "b"])))
                expect_equal(r$pass$surv, as.vector(t(r$predicted)))
                expect_identical(levels(r$omit$curve), c("a", "c", "d"))
                expect_identical(r$omit$profile, rep(c(1L, 3L, 4L), each = 2))
                expect_equal(r$omit[, c("time", "surv", "lower", "upper")],
                             r$pass[r$pass$curve != "b", c("time", "surv", "lower", "upper")],
                             ignore_attr = TRUE)
            }),
        trust_case("cox_survival under na.fail names the row with a missing value by its row name",
            function() cox_survival(fit(), na_newdata(), na.action = na.fail),
            "error", "^row 'b' of 'newdata' has a missing value in 'age'")
    ))
}
