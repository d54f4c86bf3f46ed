# Rows of the trust table for the R interface: clusters and the arguments of
# methods, messages for input that is wrong in a common way, and methods
# that check what they are given.

rossi_altered <- function(...)
{
    d <- rossi
    extra <- list(...)
    d[names(extra)] <- extra
    d
}

# The clustered sandwich variance by explicit risk sets: var, then the cross
# product of the score residuals summed within clusters, then var again.
brute_cluster_var <- function(fit, x, data, cluster)
{
    score <- oracle_residuals(coef(fit), cox_data(data$week, data$arrest, x), fit$ties)$score
    meat <- crossprod(rowsum(score, cluster, reorder = FALSE))
    fit$var %*% meat %*% fit$var
}

# A fit edited by hand in one way, for the methods that must refuse it.
hand_edited_fit <- function(edit)
{
    fit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi)
    switch(edit,
           coef = { fit$coefficients <- fit$coefficients[-1L] },
           var = { fit$var <- fit$var[1L, 1L, drop = FALSE] },
           ties = { fit$ties <- "foo" })
    fit
}

trust_cases_interface <- function()
{
    f2 <- cbind(week, arrest) ~ age + prio
    c(list(
        trust_case("a cluster without robust = TRUE gives the clustered sandwich variance",
                   function() cox_fit(f2, data = rossi_altered(id = rep(1:216, 2)), cluster = id),
                   "value", check = function(fit) {
                       x <- as.matrix(rossi[c("age", "prio")])
                       expect_equal(vcov(fit), brute_cluster_var(fit, x, rossi, rep(1:216, 2)),
                                    tolerance = 1e-8, ignore_attr = TRUE)
                       expect_true(any(grepl("robust variance, clustered on id",
                                             capture.output(print(summary(fit))))))
                       expect_equal(unname(summary(fit)$coefficients[, "robust se"]),
                                    sqrt(diag(fit$robust_var)), ignore_attr = TRUE)
                   }),
        trust_case("a single cluster is refused, not given a variance of rounding error",
                   function() cox_fit(f2, data = rossi, cluster = rep(1, 432)),
                   "error", "'cluster' must have at least two distinct values"),
        trust_case("summary(robust = TRUE) of a fit without a robust variance stops",
                   function() summary(cox_fit(f2, data = rossi), robust = TRUE),
                   "error", "no robust variance"),
        trust_case("summary(robust = FALSE) of a clustered fit gives the model-based tables",
                   function() summary(cox_fit(f2, data = rossi_altered(id = rep(1:216, 2)),
                                              cluster = id), robust = FALSE),
                   "value", check = function(s) {
                       plain <- cox_fit(f2, data = rossi)
                       expect_equal(s$coefficients[, "se(coef)"], sqrt(diag(plain$var)))
                       expect_equal(s$tests["Wald", "statistic"],
                                    drop(coef(plain) %*% solve(plain$var, coef(plain))))
                       expect_false(s$robust)
                   }),
        trust_case("an argument a method does not use is an error, not ignored",
                   function() summary(cox_fit(f2, data = rossi), digits = 3),
                   "error", "summary\\(\\) of a Cox fit does not use the argument digits = 3"),
        trust_case("a stray positional argument of vcov is not taken as 'complete'",
                   function() vcov(cox_fit(f2, data = rossi), 3),
                   "error", "'complete' must be TRUE or FALSE"),

        trust_case("a character status is named, not 'replacement has 864 rows'",
                   function() cox_fit(cbind(week, chr) ~ age,
                                      data = rossi_altered(chr = as.character(rossi$arrest))),
                   "error", "'chr' must be numeric, not character"),
        trust_case("a factor status says that cbind() would use its codes",
                   function() cox_fit(cbind(week, fac) ~ age,
                                      data = rossi_altered(fac = factor(rossi$arrest, labels = c("no", "yes")))),
                   "error", "'fac' is a factor.*level codes.*fac == \"yes\""),
        trust_case("a status coded 1/2 gets the two usual remedies",
                   function() cox_fit(cbind(week, a12) ~ age, data = rossi_altered(a12 = rossi$arrest + 1)),
                   "error", "coded 1/2; if 2 marks an event, use a12 - 1 or a12 == 2"),
        trust_case("a factor time is refused, not fitted on its level codes",
                   function() cox_fit(cbind(fw, arrest) ~ age, data = rossi_altered(fw = factor(rossi$week))),
                   "error", "'fw' is a factor: cbind\\(\\) would use its level codes"),
        trust_case("a negative time warns and the fit depends on the order of the times only",
                   function() cox_fit(cbind(wk, arrest) ~ age + prio,
                                      data = rossi_altered(wk = replace(rossi$week, 3, -2))),
                   "warning", "'wk' has 1 negative value \\(the first is observation 3, -2\\)",
                   check = function(fit) {
                       # shifting every time by the same amount keeps every risk set
                       shifted <- cox_fit(cbind(wk, arrest) ~ age + prio,
                                          data = rossi_altered(wk = replace(rossi$week, 3, -2) + 2))
                       expect_equal(coef(fit), coef(shifted), tolerance = 1e-12)
                       expect_equal(fit$loglik, shifted$loglik, tolerance = 1e-12)
                   }),
        trust_case("a complex status is blamed on the status, not on the time",
                   function() cox_fit(cbind(week, cx) ~ age, data = rossi_altered(cx = rossi$arrest + 0i)),
                   "error", "'cx' must be numeric, not complex"),
        trust_case("a covariate whose sums overflow is blamed on the covariate, not on 'init'",
                   function() cox_fit(cbind(week, arrest) ~ I(age * 1e306), data = rossi),
                   "error", "covariate 'I\\(age \\* 1e\\+306\\)' is too large"),

        trust_case("anova of fits with different strata stops",
                   function() anova(cox_fit(cbind(week, arrest) ~ age, data = rossi),
                                    cox_fit(f2, data = rossi, strata = fin)),
                   "error", "different strata"),
        trust_case("anova of fits with different weights stops",
                   function() anova(cox_fit(cbind(week, arrest) ~ age, data = rossi),
                                    cox_fit(f2, data = rossi, weights = rep(2, 432))),
                   "error", "different 'weights'"),
        trust_case("anova of fits with different tie methods stops",
                   function() anova(cox_fit(cbind(week, arrest) ~ age, data = rossi),
                                    cox_fit(f2, data = rossi, ties = "breslow")),
                   "error", "different methods for ties"),
        trust_case("anova of fits of different data of the same size stops",
                   function() anova(cox_fit(cbind(week, arrest) ~ age, data = rossi, y = FALSE),
                                    cox_fit(f2, data = rossi_altered(week = rev(rossi$week)),
                                            y = FALSE)),
                   "error", "different responses"),
        trust_case("anova of fits that are not nested stops instead of a chi-square on 0 df",
                   function() anova(cox_fit(cbind(week, arrest) ~ age, data = rossi),
                                    cox_fit(cbind(week, arrest) ~ fin, data = rossi)),
                   "error", "neither is nested"),
        trust_case("anova of clustered fits tests the added coefficients by robust Wald",
                   function() {
                       d <- rossi_altered(id = rep(1:216, 2))
                       anova(cox_fit(cbind(week, arrest) ~ age, data = d, cluster = id),
                             cox_fit(cbind(week, arrest) ~ age + prio + fin, data = d,
                                     cluster = id))
                   }, "value", check = function(tab) {
                       d <- rossi_altered(id = rep(1:216, 2))
                       big <- cox_fit(cbind(week, arrest) ~ age + prio + fin, data = d,
                                      cluster = id)
                       x <- cbind(age = d$age, prio = d$prio, finyes = as.numeric(d$fin == "yes"))
                       v <- brute_cluster_var(big, x, d, d$id)[2:3, 2:3]
                       b <- coef(big)[2:3]
                       expect_equal(tab$Chisq[2], drop(b %*% solve(v, b)), tolerance = 1e-7)
                       expect_equal(tab$Df[2], 2)
                   }),
        trust_case("sequential anova of a clustered fit tests each term by robust Wald",
                   function() anova(cox_fit(f2, data = rossi_altered(id = rep(1:216, 2)),
                                            cluster = id)),
                   "value", check = function(tab) {
                       fit <- cox_fit(f2, data = rossi_altered(id = rep(1:216, 2)), cluster = id)
                       expect_equal(tab$Chisq[3], unname(coef(fit)[2]^2 / vcov(fit)[2, 2]))
                       small <- cox_fit(cbind(week, arrest) ~ age,
                                        data = rossi_altered(id = rep(1:216, 2)), cluster = id)
                       expect_equal(tab$Chisq[2], unname(coef(small)^2 / vcov(small)[1, 1]))
                   }),
        trust_case("anova does not drop arguments that are not fits",
                   function() anova(cox_fit(f2, data = rossi), 1, "a"),
                   "error", "1, \"a\" are not"),
        trust_case("ph_test reports NA, never a negative chi-square, where there is nothing to test",
                   function() {
                       # the only row with the covariate has the first event, so the
                       # covariate has information at that one time only
                       first <- numeric(432)
                       first[which(rossi$week == min(rossi$week[rossi$arrest == 1]) &
                                   rossi$arrest == 1)[1L]] <- 1
                       fit <- suppressWarnings(cox_fit(cbind(week, arrest) ~ first,
                                                       data = rossi_altered(first = first)))
                       ph_test(fit)
                   }, "warning", "not defined", check = function(test) {
                       expect_true(is.na(test$table[1L, "chisq"]))
                   }),
        trust_case("concordance of new data checks its status as the fit does",
                   function() concordance(cox_fit(f2, data = rossi),
                                          rossi_altered(arrest = rossi$arrest + 1)),
                   "error", "in 'newdata', 'arrest' must be 0 \\(censored\\) or 1 \\(event\\), but it is coded 1/2"),
        trust_case("concordance says that no pair is comparable instead of NaN",
                   function() concordance(cox_fit(f2, data = rossi),
                                          rossi_altered(arrest = 0)[1:5, ]),
                   "error", "no pair of observations is comparable"),
        trust_case("concordance of new data leaves out incomplete rows and says how many",
                   function() concordance(cox_fit(f2, data = rossi),
                                          rossi_altered(age = replace(rossi$age, 1:3, NA))),
                   "value", check = function(cc) {
                       fit <- cox_fit(f2, data = rossi)
                       d <- rossi[-(1:3), ]
                       ref <- oracle_concordance(predict(fit, newdata = d),
                                                 cox_data(d$week, d$arrest))
                       expect_equal(cc$concordance, ref$concordance)
                       expect_identical(cc$dropped, 3L)
                       expect_output(print(cc), "3 rows of 'newdata' with missing values left out")
                   })),
        lapply(list(list("coef", "vcov", function(f) vcov(f), "'var' must be a 1 x 1 matrix"),
                    list("var", "confint", function(f) confint(f), "'var' must be a 2 x 2 matrix"),
                    list("ties", "predict", function(f) predict(f, newdata = rossi[1:3, ]),
                         "'ties' must be \"efron\" or \"breslow\", not foo"),
                    list("var", "anova", function(f) anova(cox_fit(cbind(week, arrest) ~ age,
                                                                   data = rossi), f),
                         "'fit 2' is not a valid Cox fit")),
               function(row)
                   trust_case(sprintf("%s of a fit with '%s' edited by hand stops", row[[2L]],
                                      row[[1L]]),
                              function() row[[3L]](hand_edited_fit(row[[1L]])), "error", row[[4L]])),
        list(trust_case("every exported function gives finite values on these inputs, or warns",
                        trust_sweep, "value", check = function(failures) {
                            expect_identical(as.vector(failures), character(0))
                        })))
}

# The inputs of the trust table that give a fit; each is handed to every
# exported function. A call passes when its numbers are finite (NA is
# allowed: it marks what is deliberately not estimated), or when it, or the
# fit, warned or stopped. Every area adds its inputs by defining
# trust_sweep_inputs_<area>(), a named list of functions making a fit.
trust_sweep_inputs <- function()
{
    areas <- ls(envir = environment(trust_sweep_inputs), pattern = "^trust_sweep_inputs_")
    unlist(lapply(sort(areas), function(f) get(f, mode = "function")()), recursive = FALSE)
}

trust_sweep_inputs_interface <- function()
{
    f2 <- cbind(week, arrest) ~ age + prio
    rossi_id <- rossi_altered(id = rep(1:216, 2))
    list(
        "one row per stratum" = function() cox_fit(f2, data = rossi, strata = seq_len(432)),
        "one event at the last time" = function() {
            last <- replace(numeric(432), which.max(rossi$week), 1)
            cox_fit(cbind(week, last) ~ age + prio, data = rossi_altered(last = last))
        },
        "level without events" = function() {
            g <- factor(ifelse(rossi$arrest == 0 & rossi$age > 30, "quiet", "other"))
            cox_fit(cbind(week, arrest) ~ age + g, data = rossi_altered(g = g))
        },
        "covariate times 1e300" = function() cox_fit(cbind(week, arrest) ~ I(age * 1e300),
                                                     data = rossi),
        "clustered" = function() cox_fit(f2, data = rossi_id, cluster = id),
        "robust" = function() cox_fit(f2, data = rossi, robust = TRUE),
        "Efron ties, four covariates" = function()
            cox_fit(cbind(week, arrest) ~ fin + age + prio + race, data = rossi),
        # its warning is about the data, not the results, so it must not
        # excuse the calls on this fit
        "negative time" = function() suppressWarnings(
            cox_fit(cbind(wk, arrest) ~ age + prio, data = rossi_altered(wk = replace(rossi$week, 3, -2)))),
        "weighted, five rows" = function()
            cox_fit(cbind(t, e) ~ x, weights = w,
                    data = data.frame(x = c(0.209325, 0.693919, 0.443804, 0.065636, 0.386294),
                                      t = c(5.269797, 6.601666, 7.335846, 11.684092, 12.678458),
                                      e = 1, w = c(1, 1, 2, 1, 1))),
        "matrix interface" = function()
            cox_fit_matrix(cbind(age = rossi$age, prio = rossi$prio), rossi$week, rossi$arrest)
    )
}

trust_sweep_calls <- function(fit, data)
{
    nd <- if (is.null(fit$terms)) NULL else data[seq_len(min(5L, nrow(data))), , drop = FALSE]
    calls <- list(
        print = function() capture.output(print(fit)),
        summary = function() { s <- summary(fit); capture.output(print(s)); s },
        coef = function() coef(fit),
        vcov = function() vcov(fit),
        confint = function() confint(fit),
        logLik = function() logLik(fit),
        AIC = function() AIC(fit),
        nobs = function() nobs(fit),
        anova = function() anova(fit),
        predict_lp = function() predict(fit, se.fit = TRUE),
        predict_risk = function() predict(fit, type = "risk", se.fit = TRUE),
        predict_terms = function() predict(fit, type = "terms"),
        predict_expected = function() predict(fit, type = "expected"),
        predict_survival = function() predict(fit, type = "survival"),
        residuals = function() lapply(c("martingale", "deviance", "score", "schoenfeld",
                                        "scaledsch", "dfbeta", "dfbetas"),
                                      function(type) residuals(fit, type = type)),
        ph_test = function() ph_test(fit),
        concordance = function() concordance(fit),
        cox_baseline = function() cox_baseline(fit),
        cox_survival = function() cox_survival(fit),
        cox_survival_summary = function() summary(cox_survival(fit)),
        drop1 = function() drop1(fit, test = "Chisq"),
        # exp() of a finite but huge confidence limit is rightly Inf, so the
        # limits are looked at on the coefficient scale
        tidy = function() tidy(fit, conf.int = TRUE),
        glance = function() glance(fit),
        augment = function() augment(fit),
        as_data_frame = function() as.data.frame(fit),
        forest_plot = function() {
            grDevices::pdf(NULL)
            on.exit(grDevices::dev.off())
            forest_plot(fit)
        },
        km_fit = function() summary(km_fit(cbind(time, status) ~ 1, data = response_frame,
                                           weights = w)),
        logrank_test = function() logrank_test(cbind(time, status) ~ high, data = response_frame,
                                               weights = w))
    y <- fit[["y"]]
    response_frame <- data.frame(time = y[, 1L], status = y[, 2L],
                                 w = if (is.null(fit$weights)) 1 else fit$weights,
                                 high = fit$linear.predictors > stats::median(fit$linear.predictors))
    if (!is.null(nd)) {
        calls$predict_newdata <- function() predict(fit, newdata = nd, se.fit = TRUE)
        calls$cox_survival_newdata <- function() cox_survival(fit, newdata = nd)
    }
    calls
}

# Every number of a result, wherever it sits in the object.
trust_numbers <- function(value)
{
    if (is.function(value) || is.environment(value) || is.language(value) || is.null(value))
        return(numeric(0))
    if (is.list(value))
        return(unlist(lapply(unclass(value), trust_numbers), use.names = FALSE))
    if (is.numeric(value) || is.complex(value)) as.vector(value) else numeric(0)
}

# Runs f, noting whether it warned or stopped; the value is NULL after an error.
trust_loud_call <- function(f)
{
    loud <- FALSE
    value <- tryCatch(withCallingHandlers(f(), warning = function(w) {
        loud <<- TRUE
        invokeRestart("muffleWarning")
    }), error = function(e) {
        loud <<- TRUE
        NULL
    })
    list(value = value, loud = loud)
}

# The calls that gave a non-finite number without a word, as "input: call",
# over the inputs whose fit was silent, or with 'warned' over those whose fit
# warned (the names of those go in attribute "swept").
trust_sweep <- function(warned = FALSE)
{
    inputs <- trust_sweep_inputs()
    failures <- character(0)
    swept <- character(0)
    for (name in names(inputs)) {
        made <- trust_loud_call(inputs[[name]])
        fit <- made$value
        if (is.null(fit) || made$loud != warned)
            next
        swept <- c(swept, name)
        data <- tryCatch(eval(fit$call$data, environment(inputs[[name]])),
                         error = function(e) NULL)
        if (is.null(data))
            data <- rossi
        calls <- trust_sweep_calls(fit, data)
        for (call in names(calls)) {
            got <- trust_loud_call(calls[[call]])
            numbers <- trust_numbers(got$value)
            if (!got$loud && any(is.nan(numbers) | is.infinite(numbers)))
                failures <- c(failures, paste0(name, ": ", call))
        }
    }
    structure(failures, swept = swept)
}
