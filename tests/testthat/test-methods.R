fit_rossi <- function(...) cox_fit(rossi_formula, data = rossi, ...)

test_that("anova between nested fits is twice the log-likelihood difference", {
    full <- fit_rossi()
    small <- update(full, . ~ . - race - wexp - mar)
    tab <- anova(small, full)
    expect_s3_class(tab, "anova")
    expect_equal(tab$Chisq[2], 2 * (full$loglik[2] - small$loglik[2]))
    expect_identical(tab$Df[2], 3)
    expect_equal(tab[["Pr(>|Chi|)"]][2], pchisq(tab$Chisq[2], 3, lower.tail = FALSE))
    other <- cox_fit(cbind(week, arrest) ~ age, data = rossi[-1, ])
    expect_error(anova(other, full), "different numbers of observations")
})

test_that("sequential anova refits the terms one at a time", {
    full <- fit_rossi()
    tab <- anova(full)
    expect_identical(rownames(tab), c("NULL", attr(terms(full), "term.labels")))
    expect_equal(tab$loglik[1], full$loglik[1])
    expect_equal(tab$loglik[8], full$loglik[2], tolerance = 1e-10)
    two <- cox_fit(cbind(week, arrest) ~ fin + age, data = rossi)
    expect_equal(tab$loglik[3], two$loglik[2], tolerance = 1e-10)
    expect_equal(sum(tab$Chisq, na.rm = TRUE), 2 * diff(full$loglik), tolerance = 1e-8)
})

test_that("predict on the training data reproduces the linear predictors", {
    d <- make_cox_data(70, 13)
    fit <- cox_fit(cbind(time, status) ~ a + g + offset(0.5 * b), data = d, offset = off,
                   strata = s)
    expect_identical(predict(fit), fit$linear.predictors)
    expect_equal(predict(fit, newdata = d), fit$linear.predictors, tolerance = 1e-12)
    expect_equal(predict(fit, newdata = d, type = "risk"), exp(fit$linear.predictors),
                 tolerance = 1e-12)
    terms <- predict(fit, type = "terms")
    expect_identical(colnames(terms), c("a", "g"))
    expect_equal(rowSums(terms) + 0.5 * d$b + d$off, fit$linear.predictors, tolerance = 1e-12)
    # se.fit is the delta-method standard error of the centred predictor
    x <- sweep(model.matrix(fit), 2, fit$means)
    p <- predict(fit, newdata = d[1:5, ], se.fit = TRUE)
    expect_equal(unname(p$se.fit), unname(sqrt(rowSums((x[1:5, ] %*% fit$var) * x[1:5, ]))),
                 tolerance = 1e-12)
    r <- predict(fit, newdata = d[1:5, ], type = "risk", se.fit = TRUE)
    expect_equal(r$se.fit, r$fit * p$se.fit)
    expect_equal(predict(fit, type = "terms", se.fit = TRUE)$se.fit[, "a"],
                 abs(x[, "a"]) * sqrt(fit$var["a", "a"]), tolerance = 1e-12)
    # one level of a factor in new data still predicts with the training contrasts
    one <- d[d$g == "v", ][1:3, ]
    expect_equal(predict(fit, newdata = one), fit$linear.predictors[rownames(one)],
                 tolerance = 1e-12)
})

test_that("predictions of matrix fits take a matrix with the fitted columns", {
    x <- cbind(age = rossi$age, prio = rossi$prio)
    fit <- cox_fit_matrix(x, rossi$week, rossi$arrest)
    expect_equal(predict(fit, newdata = x[, 2:1]), unname(fit$linear.predictors),
                 ignore_attr = TRUE, tolerance = 1e-12)
    expect_error(predict(fit, newdata = x[, 1, drop = FALSE]), "columns 'age', 'prio'")
})

test_that("survival predictions are handed to the curves code", {
    fit <- fit_rossi()
    expect_equal(predict(fit, type = "survival"), exp(-predict(fit, type = "expected")))
})

test_that("update refits through the call", {
    full <- fit_rossi()
    small <- update(full, . ~ . - prio)
    expect_false("prio" %in% names(coef(small)))
    expect_equal(coef(small), coef(cox_fit(cbind(week, arrest) ~ fin + age + race + wexp +
                                               mar + paro, data = rossi)))
    breslow <- update(full, ties = "breslow")
    expect_identical(breslow$ties, "breslow")
    expect_false(isTRUE(all.equal(coef(breslow), coef(full))))
    sub <- update(full, subset = age > 20)
    expect_identical(sub$n, sum(rossi$age > 20))
    m <- cox_fit_matrix(cbind(age = rossi$age), rossi$week, rossi$arrest)
    expect_identical(update(m, ties = "breslow")$ties, "breslow")
})

test_that("coef, vcov, confint, logLik and nobs agree with the fit", {
    fit <- fit_rossi()
    expect_identical(coef(fit), fit$coefficients)
    expect_identical(vcov(fit), fit$var)
    ci <- confint(fit, level = 0.9)
    se <- sqrt(diag(fit$var))
    expect_equal(ci[, 1], coef(fit) - qnorm(0.95) * se)
    expect_identical(colnames(ci), c("5 %", "95 %"))
    expect_identical(rownames(confint(fit, "age")), "age")
    ll <- logLik(fit)
    expect_identical(attr(ll, "df"), 7L)
    expect_identical(nobs(fit), 114L)
    expect_equal(AIC(fit), -2 * fit$loglik[2] + 14)
    expect_equal(BIC(fit), -2 * fit$loglik[2] + 7 * log(114))
    expect_error(confint(fit, "nonsense"), "'parm' must name")
})

test_that("summary reports the coefficient table and the three tests", {
    fit <- fit_rossi()
    s <- summary(fit)
    expect_identical(colnames(s$coefficients), c("coef", "exp(coef)", "se(coef)", "z", "Pr(>|z|)"))
    expect_equal(s$conf.int[, "lower .95"], exp(confint(fit)[, 1]))
    lr <- 2 * diff(fit$loglik)
    expect_equal(s$tests["Likelihood ratio", "statistic"], lr)
    expect_equal(s$tests["Wald", "statistic"],
                 drop(coef(fit) %*% solve(fit$var, coef(fit))))
    expect_equal(s$tests["Score", "statistic"], fit$score)
    expect_equal(s$tests[, "p"], pchisq(s$tests[, "statistic"], 7, lower.tail = FALSE))
    out <- capture.output(print(s))
    expect_true(any(grepl("n = 432, number of events = 114", out)))
    expect_true(any(grepl("Likelihood-ratio test", out)))
    expect_true(any(grepl("Score \\(log-rank\\) test", out)))
})

test_that("model.frame, model.matrix, formula and terms rebuild the fit's data", {
    fit <- fit_rossi()
    kept <- fit_rossi(model = TRUE, x = TRUE)
    expect_identical(formula(fit), rossi_formula, ignore_attr = TRUE)
    expect_s3_class(terms(fit), "terms")
    expect_equal(model.frame(fit), kept$model, ignore_attr = TRUE)
    expect_equal(model.matrix(fit), kept$x)
    design <- Noralix:::cox_design(fit)
    expect_identical(design$status, as.integer(rossi$arrest))
    expect_identical(design$strata, rep(1L, 432))
    expect_identical(design$lp, unname(fit$linear.predictors))
    no_y <- fit_rossi(y = FALSE)
    expect_identical(Noralix:::cox_design(no_y)$time, as.double(rossi$week))
    expect_error(formula(cox_fit_matrix(cbind(age = rossi$age), rossi$week, rossi$arrest)),
                 "no formula")
})

test_that("a response rebuilt for a fit without y must be the one fitted", {
    # edits that keep the plain sums of time and status, and one that keeps
    # every value but moves rows, are found as well as the obvious ones
    edits <- list(
        "two rows swapped" = function(d) { d[c(1, 2), "week"] <- d[c(2, 1), "week"]; d },
        "statuses traded" = function(d) {
            i <- c(which(d$arrest == 1)[1], which(d$arrest == 0)[1])
            d$arrest[i] <- d$arrest[rev(i)]
            d
        },
        "times traded evenly" = function(d) { d$week[1:2] <- d$week[1:2] + c(1, -1); d },
        "rows reversed" = function(d) d[432:1, ],
        "a row removed" = function(d) d[-5, ])
    for (edit in names(edits)) {
        dd <- rossi
        fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = dd, y = FALSE)
        expect_identical(residuals(fit), residuals(cox_fit(cbind(week, arrest) ~ age + prio,
                                                           data = rossi)), info = edit)
        kept <- cox_fit(cbind(week, arrest) ~ age + prio, data = dd, y = FALSE, model = TRUE)
        dd <- edits[[edit]](dd)
        expect_error(residuals(fit), "the data of this fit have changed since it was fitted",
                     info = edit)
        # a kept model frame is the response the fit had
        expect_identical(residuals(kept), residuals(cox_fit(cbind(week, arrest) ~ age + prio,
                                                            data = rossi)), info = edit)
    }
})

test_that("the design helper drops aliased columns and keeps caller order", {
    d <- make_cox_data(45, 17)
    d$a2 <- 3 * d$a
    fit <- suppressWarnings(cox_fit(cbind(time, status) ~ a + a2 + b, data = d, strata = s,
                                    weights = w))
    design <- Noralix:::cox_design(fit)
    expect_identical(colnames(design$x), c("a", "b"))
    expect_identical(names(design$coef), c("a", "b"))
    expect_identical(design$strata, as.integer(factor(d$s)))
    expect_identical(design$weights, d$w)
    expect_identical(design$offset, numeric(45))
    expect_equal(drop(sweep(design$x, 2, design$means) %*% design$coef), design$lp,
                 tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("a cluster implies the clustered robust variance, which vcov then gives", {
    plain <- cox_fit(rossi_formula, data = rossi)
    implied <- cox_fit(rossi_formula, data = rossi, cluster = rep(1:216, 2))
    expect_identical(implied$cluster, rep(1:216, 2))
    robust <- cox_fit(rossi_formula, data = rossi, robust = TRUE, cluster = rep(1:216, 2))
    expect_identical(implied$robust_var, robust$robust_var)
    expect_identical(vcov(robust), robust$robust_var)
    expect_identical(vcov(robust, robust = FALSE), plain$var)
    expect_false(isTRUE(all.equal(vcov(robust), vcov(plain))))
    expect_error(cox_fit(rossi_formula, data = rossi, robust = FALSE, cluster = rep(1:216, 2)),
                 "'cluster' asks for the clustered robust variance")
})

test_that("methods refuse arguments they do not use instead of dropping them", {
    fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi)
    calls <- list(coef = function() coef(fit, robust = TRUE),
                  vcov = function() vcov(fit, type = "HC0"),
                  confint = function() confint(fit, method = "profile"),
                  logLik = function() logLik(fit, REML = TRUE),
                  nobs = function() nobs(fit, type = "events"),
                  summary = function() summary(fit, scale = 2),
                  predict = function() predict(fit, interval = "confidence"),
                  residuals = function() residuals(fit, "score", weighted = TRUE),
                  print = function() print(fit, robust = FALSE),
                  print = function() print(summary(fit), conf.level = 0.9),
                  print = function() print(ph_test(fit), global = FALSE),
                  print = function() print(concordance(fit), se = FALSE),
                  summary = function() summary(cox_survival(fit), conf.int = 0.9),
                  model.frame = function() model.frame(fit, newdata = rossi[1:3, ]),
                  model.frame = function() model.matrix(fit, newdata = rossi[1:3, ]))
    for (i in seq_along(calls))
        expect_error(calls[[i]](),
                     sprintf("^%s\\(\\) of a Cox fit does not use the argument [A-Za-z.]+( = |$)",
                             names(calls)[i]), info = paste("call", i))
    expect_output(print(fit, signif.legend = FALSE), "prio")
    # the arguments they do use still work, by name or position
    expect_identical(coef(fit, FALSE), coef(fit))
    expect_identical(confint(fit, 2, 0.9), confint(fit, "prio", level = 0.9))
})

test_that("print and summary say how the robust variance was formed", {
    d <- rossi
    d$id <- rep(1:216, 2)
    robust <- cox_fit(cbind(week, arrest) ~ age, data = d, robust = TRUE)
    clustered <- cox_fit(cbind(week, arrest) ~ age, data = d, cluster = id)
    expect_output(print(robust), "robust variance \\(every observation its own cluster\\)")
    expect_output(print(summary(clustered)), "robust variance, clustered on id")
    term <- cox_fit(cbind(week, arrest) ~ age + cluster(id), data = d)
    expect_output(print(summary(term)), "robust variance, clustered on id")
    expect_output(print(term), "robust variance, clustered on id")
    plain <- capture.output(print(summary(clustered, robust = FALSE)))
    expect_false(any(grepl("robust", plain, ignore.case = TRUE)))
})

test_that("anova warns where it cannot tell that the fits nest", {
    small <- cox_fit(cbind(week, arrest) ~ age, data = rossi)
    cases <- list(
        list(cox_fit(cbind(week, arrest) ~ log(age) + prio, data = rossi),
             "model 1 may not be nested in model 2 \\('age' only in the smaller one\\)"),
        list(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi,
                     control = cox_control(maxiter = 0)),
             "model 2 has a lower log partial likelihood than model 1 nested in it"))
    for (case in cases) {
        expect_warning(tab <- anova(small, case[[1L]]), case[[2L]])
        # the statistic is still the likelihood-ratio one, for the user to judge
        expect_equal(tab$Chisq[2], 2 * abs(case[[1L]]$loglik[2] - small$loglik[2]))
    }
    # listed the other way round, the larger fit comes first
    expect_identical(anova(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi), small)$Df,
                     c(NA, 1))
})

test_that("anova takes unit weights and a zero offset for none", {
    small <- cox_fit(cbind(week, arrest) ~ age, data = rossi)
    big <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi)
    same <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = rep(1, 432),
                    offset = numeric(432))
    expect_equal(anova(small, same)$Chisq, anova(small, big)$Chisq)
    expect_error(anova(small, update(same, offset = rossi$prio / 10)), "different 'offset'")
})

test_that("anova and add1 stop unless the fits were made from the same data", {
    small <- cox_fit(cbind(week, arrest) ~ age + fin, data = rossi)
    big_on <- function(d) cox_fit(cbind(week, arrest) ~ age + fin + prio + wexp + mar, data = d)
    reversed <- transform(rossi, age = rev(age))
    # two rows trade their ages: the sums of the column stay the same
    swapped <- rossi
    swapped$age[1:2] <- rossi$age[2:1]
    cases <- list(
        "same data" = list(rossi, NA),
        "a changed column" = list(reversed, "models 1 and 2 were not fitted on the same data: their column 'age' differs \\(observation 1 is 27 in model 1 and 24 in model 2\\)"),
        "two ages swapped" = list(swapped, "their column 'age' differs \\(observation 1 is"),
        "a reordered data frame" = list(rossi[432:1, ], "different responses"),
        "a subset" = list(rossi[-1L, ], "different numbers of observations"),
        "a changed factor" = list(transform(rossi, fin = rev(fin)), "their column 'finyes' differs")
    )
    for (label in names(cases)) {
        big <- big_on(cases[[label]][[1L]])
        if (is.na(cases[[label]][[2L]])) {
            tab <- anova(small, big)
            expect_equal(tab$Chisq[2L], 2 * (big$loglik[2L] - small$loglik[2L]), label = label)
        } else {
            expect_error(anova(small, big), cases[[label]][[2L]], label = label)
            expect_error(anova(big, small), sub("27 in model 1 and 24 in model 2",
                                                "24 in model 1 and 27 in model 2",
                                                cases[[label]][[2L]], fixed = TRUE),
                         label = label)
        }
    }

    # unnamed matrices are matched column by column
    x <- unname(as.matrix(rossi[c("prio", "age")]))
    m1 <- cox_fit_matrix(x[, 2L, drop = FALSE], rossi$week, rossi$arrest)
    m2 <- cox_fit_matrix(x, rossi$week, rossi$arrest)
    expect_equal(anova(m1, m2)$Chisq[2L], 2 * (m2$loglik[2L] - m1$loglik[2L]))
    m3 <- cox_fit_matrix(rev(x[, 2L]), rossi$week, rossi$arrest)
    expect_error(anova(m3, m2), "cannot be checked for the same data: .*no column names")

    # a fit that kept no matrix is checked against its data as they are now
    d <- rossi
    bare <- cox_fit(cbind(week, arrest) ~ age, data = d)
    bare$model_matrix <- NULL
    d$age <- d$age + 1
    expect_error(anova(bare, big_on(rossi)),
                 "models 1 and 2 cannot be checked for the same data: the data of this fit have changed")

    # add1 reads the data again
    d <- rossi
    fit <- cox_fit(cbind(week, arrest) ~ age, data = d)
    expect_silent(add1(fit, ~ . + prio))
    d$age <- rev(d$age)
    expect_error(add1(fit, ~ . + prio),
                 "the fit and its refit adding prio were not fitted on the same data: their column 'age' differs.*refit it on the current data")
    d <- rossi
    d$week[1L] <- 21
    expect_error(add1(fit, ~ . + prio),
                 "adding prio refits the model on other data than the fit's: the fits have different responses")
})

test_that("summary gives a drifting coefficient no interval", {
    d <- transform(rossi, g = factor(ifelse(arrest == 0 & age > 30, "quiet", "other")))
    expect_warning(fit <- cox_fit(cbind(week, arrest) ~ age + g, data = d), "drift to infinity")
    s <- summary(fit)
    expect_true(all(is.na(s$conf.int["gquiet", 3:4])))
    expect_equal(s$conf.int["age", 3:4], exp(confint(fit)["age", ]), ignore_attr = TRUE)
    expect_true(all(is.na(as.data.frame(fit)["gquiet", 6:7])))
    expect_output(print(s), "not meaningful, no interval: gquiet")
})
