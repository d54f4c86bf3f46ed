test_that("extractAIC is minus twice the log partial likelihood plus k per estimated coefficient", {
    d <- make_cox_data(70, 21)
    d$a2 <- 2 * d$a
    fit <- cox_fit(cbind(time, status) ~ a + a2 + g, data = d, weights = w)
    expect_true(fit$aliased[["a2"]])
    ll <- oracle_loglik(coef(fit)[c("a", "gv", "gw")],
                        cox_data(d$time, d$status, model.matrix(~ a + g, d)[, -1], weights = d$w))
    expect_equal(extractAIC(fit), c(3, -2 * ll + 6), tolerance = 1e-10)
    expect_equal(extractAIC(fit, k = log(fit$nevent))[2L], -2 * ll + 3 * log(fit$nevent),
                 tolerance = 1e-10)
    expect_equal(extractAIC(fit)[2L], AIC(fit), tolerance = 1e-12)
})

test_that("drop1 refits without each term and tests it by the likelihood ratio", {
    d <- make_cox_data(90, 4)
    fits <- list(
        plain = cox_fit(cbind(time, status) ~ a + g + b, data = d),
        stratified = cox_fit(cbind(time, status) ~ a + g + b + strata(s) + offset(off),
                             data = d, weights = w, ties = "breslow"))
    for (nm in names(fits)) {
        fit <- fits[[nm]]
        tab <- drop1(fit, test = "Chisq")
        expect_identical(rownames(tab), c("<none>", "a", "g", "b"), label = nm)
        expect_identical(tab$Df, c(NA, 1, 2, 1), label = nm)
        for (term in c("a", "g", "b")) {
            smaller <- update(fit, as.formula(paste(". ~ . -", term)))
            x <- model.matrix(smaller)
            ll <- oracle_loglik(coef(smaller),
                                cox_data(d$time, d$status, x,
                                         strata = if (nm == "stratified") d$s,
                                         weights = if (nm == "stratified") d$w,
                                         offset = if (nm == "stratified") d$off),
                                fit$ties)
            expect_equal(tab[term, "LRT"], 2 * (fit$loglik[2L] - ll), tolerance = 1e-7,
                         label = paste(nm, term))
            expect_equal(tab[term, "AIC"], extractAIC(smaller)[2L], tolerance = 1e-9,
                         label = paste(nm, term))
            expect_equal(tab[term, "Pr(>Chi)"],
                         pchisq(tab[term, "LRT"], tab[term, "Df"], lower.tail = FALSE),
                         label = paste(nm, term))
        }
    }
    # a matrix fit has one term per column
    x <- cbind(a = d$a, b = d$b)
    m <- cox_fit_matrix(x, d$time, d$status)
    tab <- drop1(m, test = "Chisq")
    expect_identical(rownames(tab), c("<none>", "a", "b"))
    expect_equal(tab["a", "LRT"], 2 * (m$loglik[2L] - cox_fit_matrix(x[, "b", drop = FALSE],
                                                                      d$time, d$status)$loglik[2L]),
                 tolerance = 1e-10)
    # marginality: the main effects of an interaction are not dropped alone
    inter <- cox_fit(cbind(time, status) ~ a * g + b, data = d)
    expect_identical(rownames(drop1(inter)), c("<none>", "b", "a:g"))
    expect_identical(drop1(inter, ~ b)$Df, c(NA, 1))
})

test_that("add1 refits with each term of the scope", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + strata(race), data = rossi)
    tab <- add1(fit, ~ . + age + prio + mar, test = "Chisq")
    expect_identical(rownames(tab), c("<none>", "age", "prio", "mar"))
    for (term in c("age", "prio", "mar")) {
        bigger <- cox_fit(as.formula(paste("cbind(week, arrest) ~ fin +", term)), data = rossi,
                          strata = race)
        expect_equal(tab[term, "LRT"], 2 * (bigger$loglik[2L] - fit$loglik[2L]),
                     tolerance = 1e-10, label = term)
        expect_equal(tab[term, "AIC"], extractAIC(bigger)[2L], tolerance = 1e-10, label = term)
    }
    d <- make_cox_data(50, 3)
    d$b[5] <- NA
    small <- cox_fit(cbind(time, status) ~ a, data = d)
    expect_error(add1(small, ~ . + b), "changes the rows in use from 50 to 49")
})

test_that("step goes backwards to a model that no single deletion improves", {
    set.seed(41)
    n <- 300
    d <- data.frame(x1 = rnorm(n), x2 = rnorm(n), noise1 = rnorm(n), noise2 = rnorm(n),
                    grp = factor(sample(c("u", "v", "w"), n, TRUE)))
    t <- rexp(n, exp(0.8 * d$x1 - 0.6 * d$x2))
    cens <- rexp(n, 0.3)
    d$time <- pmin(t, cens)
    d$status <- as.integer(t <= cens)
    full <- cox_fit(cbind(time, status) ~ x1 + x2 + noise1 + noise2 + grp, data = d)
    chosen <- step(full, trace = 0)
    kept <- attr(terms(chosen), "term.labels")
    expect_true(all(c("x1", "x2") %in% kept))
    # every single deletion from the chosen model, fitted directly, has a larger AIC
    aic <- extractAIC(chosen)[2L]
    for (term in kept) {
        rest <- setdiff(kept, term)
        f <- reformulate(if (length(rest)) rest else "1", response = quote(cbind(time, status)))
        expect_gt(extractAIC(cox_fit(f, data = d))[2L], aic)
    }
    # and so does adding back any dropped term
    for (term in setdiff(c("x1", "x2", "noise1", "noise2", "grp"), kept))
        expect_gt(extractAIC(update(chosen, as.formula(paste(". ~ . +", term))))[2L], aic)
    # on rossi the strata stay put while the covariates are chosen
    strat <- cox_fit(cbind(week, arrest) ~ fin + age + prio + paro + strata(race), data = rossi)
    back <- step(strat, trace = 0)
    expect_false(is.null(back$strata))
    expect_identical(names(coef(back)), c("finyes", "age", "prio"))
    expect_equal(coef(back), coef(cox_fit(cbind(week, arrest) ~ fin + age + prio,
                                          data = rossi, strata = race)), tolerance = 1e-12)
})

test_that("robust fits get robust Wald tests; a cluster cannot go without them", {
    d <- rossi
    d$id <- rep(1:108, 4)
    fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + cluster(id), data = d,
                   robust = TRUE)
    tab <- drop1(fit, test = "Chisq")
    v <- vcov(fit)
    b <- coef(fit)
    expect_identical(names(tab), c("Df", "AIC", "Wald", "Pr(>Chi)"))
    for (j in names(b))
        expect_equal(tab[match(j, c("finyes", "age", "raceother")) + 1L, "Wald"],
                     unname(b[j]^2 / v[j, j]), tolerance = 1e-10, label = j)
    added <- add1(fit, ~ . + prio + mar, test = "Chisq")
    bigger <- update(fit, . ~ . + prio)
    expect_equal(added["prio", "Wald"],
                 unname(coef(bigger)["prio"]^2 / vcov(bigger)["prio", "prio"]), tolerance = 1e-10)
    expect_error(update(fit, robust = FALSE), "robust = FALSE refuses")
    expect_error(drop1(fit, scale = 1), "'scale' must be 0")
})

test_that("step on a robust or clustered fit warns once that its AIC ignores the robust variance", {
    d <- transform(rossi, id = rep(1:216, 2))
    f <- cbind(week, arrest) ~ fin + age + prio + paro
    plain <- step(cox_fit(f, data = d), trace = 0)
    cases <- list(
        "robust = TRUE" = list(cox_fit(f, data = d, robust = TRUE),
                               "ignores the robust variance of the fit"),
        "cluster argument" = list(cox_fit(f, data = d, cluster = id),
                                  "ignores the clustering on id"),
        "cluster() term" = list(cox_fit(update(f, . ~ . + cluster(id)), data = d),
                                "ignores the clustering on id"))
    for (label in names(cases)) {
        fit <- cases[[label]][[1L]]
        seen <- character(0)
        chosen <- withCallingHandlers(step(fit, trace = 0), warning = function(w) {
            seen <<- c(seen, conditionMessage(w))
            invokeRestart("muffleWarning")
        })
        expect_length(seen, 1L)
        expect_match(seen, paste0("^step\\(\\) ranks the models by the AIC .*",
                                  cases[[label]][[2L]]), label = label)
        # the selection itself is the likelihood's, as on the plain fit
        expect_identical(names(coef(chosen)), names(coef(plain)), label = label)
        # outside step() the AIC is silent
        expect_silent(extractAIC(fit))
        expect_silent(drop1(fit))
    }
    expect_silent(step(cox_fit(f, data = d), trace = 0))
})
