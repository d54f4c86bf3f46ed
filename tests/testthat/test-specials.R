test_that("strata() and cluster() in the formula fit as the strata and cluster arguments", {
    d <- make_cox_data(80, 17)
    d$h <- rep(c("p", "q"), 40)
    d$id <- rep(1:20, 4)
    cases <- list(
        one = list(cox_fit(cbind(time, status) ~ a + g + strata(s), data = d, weights = w),
                   cox_fit(cbind(time, status) ~ a + g, data = d, weights = w, strata = s)),
        two = list(cox_fit(cbind(time, status) ~ strata(s, h) + a + b, data = d,
                           ties = "breslow"),
                   cox_fit(cbind(time, status) ~ a + b, data = d, ties = "breslow",
                           strata = interaction(s, h))),
        clustered = list(cox_fit(cbind(time, status) ~ a + cluster(id) + strata(s) + b,
                                 data = d, robust = TRUE),
                         cox_fit(cbind(time, status) ~ a + b, data = d, strata = s,
                                 cluster = id, robust = TRUE)))
    for (nm in names(cases)) {
        special <- cases[[nm]][[1L]]
        argument <- cases[[nm]][[2L]]
        expect_identical(names(coef(special)), names(coef(argument)), label = nm)
        expect_equal(coef(special), coef(argument), tolerance = 1e-12, label = nm)
        expect_equal(vcov(special), vcov(argument), tolerance = 1e-10, label = nm)
        expect_equal(special$loglik, argument$loglik, tolerance = 1e-12, label = nm)
        expect_equal(residuals(special, "score"), residuals(argument, "score"),
                     tolerance = 1e-10, label = nm)
    }
    # the stratified likelihood over explicit risk sets, strata of both variables
    two <- cases$two[[1L]]
    expect_equal(two$loglik[2L],
                 oracle_loglik(coef(two), cox_data(d$time, d$status, cbind(d$a, d$b),
                                                   strata = paste(d$s, d$h)), "breslow"),
                 tolerance = 1e-10)
    expect_identical(levels(two$strata), c("1, p", "1, q", "2, p", "2, q"))
    expect_identical(cases$clustered[[1L]]$cluster, d$id)
    # found from a formula whose environment cannot see the package
    f <- cbind(time, status) ~ a + g + strata(s)
    environment(f) <- new.env(parent = baseenv())
    expect_identical(coef(cox_fit(f, data = d, weights = w)), coef(cases$one[[1L]]))
})

test_that("the specials are no covariates anywhere a fit lists its terms", {
    d <- make_cox_data(90, 5)
    d$id <- rep(1:30, 3)
    fit <- cox_fit(cbind(time, status) ~ a + strata(s) + g + cluster(id), data = d)
    covariates <- c("a", "g")
    expect_identical(names(coef(fit)), c("a", "gv", "gw"))
    expect_identical(rownames(anova(fit)), c("NULL", covariates))
    expect_identical(rownames(drop1(fit)), c("<none>", covariates))
    expect_identical(rownames(ph_test(fit)$table), c(covariates, "GLOBAL"))
    expect_identical(rownames(add1(fit, ~ . + b)), c("<none>", "b"))
    expect_identical(attr(fit$terms, "term.labels"), covariates)
    # update() and the formula keep the specials
    expect_identical(formula(fit), cbind(time, status) ~ a + strata(s) + g + cluster(id),
                     ignore_attr = TRUE)
    smaller <- update(fit, . ~ . - g)
    expect_identical(names(coef(smaller)), "a")
    expect_equal(coef(smaller),
                 coef(cox_fit(cbind(time, status) ~ a, data = d, strata = s)),
                 tolerance = 1e-12)
    unstratified <- update(fit, . ~ . - strata(s))
    expect_null(unstratified$strata)
})

test_that("the model frame is rebuilt with the specials, missing strata dropping their rows", {
    d <- make_cox_data(60, 8)
    d$s[c(3, 10)] <- NA
    fit <- cox_fit(cbind(time, status) ~ a + g + strata(s), data = d)
    expect_identical(fit$n, 58L)
    mf <- model.frame(fit)
    expect_identical(nrow(mf), 58L)
    expect_true("strata(s)" %in% names(mf))
    expect_equal(model.matrix(fit), model.matrix(~ a + g, d[-c(3, 10), ])[, -1],
                 ignore_attr = TRUE)
    # predictions in new data find the stratum through the strata() term
    s1 <- predict(fit, newdata = d[4:7, ], type = "survival", times = 6)
    by_arg <- cox_fit(cbind(time, status) ~ a + g, data = d[-c(3, 10), ], strata = s)
    expect_equal(s1, predict(by_arg, newdata = d[4:7, ], type = "survival", times = 6),
                 tolerance = 1e-12)
    expect_equal(concordance(fit, newdata = d[-c(3, 10), ])$concordance,
                 concordance(by_arg, newdata = d[-c(3, 10), ])$concordance)
})

test_that("misplaced specials are refused with the reason", {
    d <- make_cox_data(40, 2)
    cases <- list(
        c("cbind(time, status) ~ a + strata(s)", "either as a strata\\(\\) term", "s"),
        c("cbind(time, status) ~ a * strata(s)", "term of its own", ""),
        c("cbind(time, status) ~ a + strata(s) + strata(g)", "at most one strata\\(\\)", ""),
        c("cbind(time, status) ~ a + cluster(s) + cluster(g)", "at most one cluster\\(\\)", ""))
    for (case in cases) {
        f <- as.formula(case[1L])
        if (nzchar(case[3L]))
            expect_error(cox_fit(f, data = d, strata = s), case[2L], label = case[1L])
        else
            expect_error(cox_fit(f, data = d), case[2L], label = case[1L])
    }
})
