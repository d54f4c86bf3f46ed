good <- function() {
    d <- make_cox_data(50, 21)
    d$flag <- d$status == 1
    d
}

test_that("bad data stops before fitting with a message naming the variable", {
    f <- cbind(time, status) ~ a + b
    cases <- list(
        list(function(d) { d$time[4] <- Inf; cox_fit(f, data = d) },
             "'time' must be finite, but observation 4 is Inf"),
        list(function(d) { d$status[7] <- 2; cox_fit(f, data = d) },
             "'status' must be 0 \\(censored\\) or 1 \\(event\\), but observation 7 is 2"),
        list(function(d) { d$status[2] <- 0.5; cox_fit(f, data = d) }, "'status' must be 0"),
        list(function(d) { d$status <- 0; cox_fit(f, data = d) }, "no events"),
        list(function(d) { d$a[9] <- -Inf; cox_fit(f, data = d) },
             "covariate 'a' must be finite, but observation 9 is -Inf"),
        list(function(d) { d$w[3] <- -1; cox_fit(f, data = d, weights = w) },
             "'weights' must be finite and non-negative, but observation 3 is -1"),
        list(function(d) { d$w[3] <- Inf; cox_fit(f, data = d, weights = w) },
             "'weights' must be finite"),
        list(function(d) cox_fit(f, data = d, weights = rep(0, 50)), "no events"),
        list(function(d) { d$off[8] <- NaN; cox_fit(f, data = d, offset = off, na.action = na.pass) },
             "'offset' must be finite"),
        list(function(d) cox_fit(f, data = d, init = c(0, 0, 0)),
             "'init' must be a numeric vector of length 2 \\(one value per model-matrix column\\), not a double vector of length 3"),
        list(function(d) cox_fit(f, data = d, init = c(0, NA)), "'init' must be finite"),
        list(function(d) cox_fit(f, data = d, subset = time < 0), "no observations"),
        list(function(d) cox_fit(time ~ a, data = d), "two-column matrix of time and status"),
        list(function(d) cox_fit(~ a, data = d), "two-sided formula"),
        list(function(d) cox_fit(f, data = d, control = list(eps = 1)), "made by cox_control"),
        list(function(d) cox_fit(f, data = d, robust = NA), "'robust' must be TRUE or FALSE"),
        list(function(d) cox_fit(f, data = d, ties = "exact"), "should be one of"),
        list(function(d) cox_fit_matrix(cbind(a = d$a), d$time, d$status, strata = replace(d$s, 5, NA)),
             "'strata' must not contain missing values, but observation 5 is NA"),
        list(function(d) cox_fit_matrix(cbind(a = d$a), d$time[-1], d$status),
             "'time' must be a numeric vector of length 50, not an integer vector of length 49"),
        list(function(d) cox_fit_matrix(cbind(a = d$a), d$time, replace(d$flag, 6, NA)),
             "'status' must be 0/1 or logical without missing values, but observation 6 is NA"),
        list(function(d) cox_fit_matrix(cbind(a = d$a), d$time, d$status, weights = letters),
             "'weights' must be a numeric vector of length 50, not a character vector of length 26"),
        list(function(d) cox_fit_matrix(cbind(a = d$a), d$time, as.character(d$status)),
             "'status' must be a numeric or logical vector of length 50, not a character vector of length 50"),
        list(function(d) cox_fit_matrix(cbind(a = d$a), d$time, d$status, strata = cbind(d$s, d$s)),
             "'strata' must be a vector or factor of length 50, not an integer matrix with 50 rows and 2 columns; combine several grouping variables with interaction\\(\\)"),
        list(function(d) cox_fit_matrix(cbind(a = d$a), d$time, d$status, offset = 1:3),
             "'offset' must be a numeric vector of length 50, not an integer vector of length 3"),
        list(function(d) cox_fit_matrix(letters, d$time, d$status), "'x' must be a numeric matrix"),
        # the response columns are named as the caller wrote them
        list(function(d) { d$week <- d$time; d$week[2] <- NA
                           cox_fit(cbind(week, status) ~ a, data = d, na.action = na.pass) },
             "'week' must be finite, but observation 2 is NA")
    )
    for (i in seq_along(cases))
        expect_error(cases[[i]][[1]](good()), cases[[i]][[2]], info = paste("case", i))
})

test_that("control values are validated", {
    expect_identical(cox_control(), list(eps = 1e-9, toler = 1e-11, maxiter = 20L, scale = TRUE))
    bad <- list(list(eps = 0), list(eps = -1), list(eps = NA_real_), list(eps = 1), list(toler = 2),
                list(maxiter = 2.5), list(maxiter = -1), list(maxiter = "10"),
                list(scale = NA), list(scale = 1))
    for (args in bad)
        expect_error(do.call(cox_control, args), paste0("'", names(args), "' must"),
                     info = names(args))
})

test_that("clean fits raise no condition", {
    d <- good()
    expect_no_condition <- function(expr) expect_silent(expr)
    expect_no_condition(cox_fit(cbind(time, status) ~ a + b + g, data = d))
    expect_no_condition(cox_fit(cbind(time, flag) ~ a, data = d, strata = s, weights = w,
                                ties = "breslow"))
    expect_no_condition(cox_fit(rossi_formula, data = rossi))
    x2 <- rnorm(200)
    set.seed(1)
    strong <- cox_fit_matrix(cbind(x2), rexp(200, exp(3 * x2)), rep(1, 200))
    expect_silent(cox_fit_matrix(cbind(x2), rexp(200, exp(3 * x2)), rep(1, 200)))
})

test_that("non-convergence is reported with the native flag 1000", {
    d <- good()
    expect_warning(fit <- cox_fit(cbind(time, status) ~ a + b, data = d,
                                  control = cox_control(maxiter = 1)),
                   "did not converge within maxiter = 1 iterations")
    expect_identical(fit$flag, 1000L)
    expect_false(fit$converged)
    expect_output(print(fit), "did not converge")
    # maxiter = 0 asks for the values at init: no warning
    expect_silent(zero <- cox_fit(cbind(time, status) ~ a + b, data = d,
                                  control = cox_control(maxiter = 0)))
    expect_identical(zero$iter, 0L)
    expect_equal(unname(coef(zero)), c(0, 0))
})

test_that("redundant covariates get NA coefficients as in lm", {
    d <- good()
    d$a2 <- 2 * d$a - d$b
    d$const <- 3
    fit <- cox_fit(cbind(time, status) ~ a + b + a2 + const + g, data = d)
    ref <- lm(time ~ a + b + a2 + const + g, data = d)
    expect_identical(is.na(coef(fit)), is.na(coef(ref))[-1])
    reduced <- cox_fit(cbind(time, status) ~ a + b + g, data = d)
    expect_equal(coef(fit)[!is.na(coef(fit))], coef(reduced), tolerance = 1e-10)
    expect_equal(fit$loglik, reduced$loglik, tolerance = 1e-12)
    expect_identical(dim(fit$var), c(4L, 4L))
    expect_identical(dim(vcov(fit)), c(6L, 6L))
    expect_output(print(fit), "2 coefficients not estimated, redundant with other covariates: a2, const")
    expect_output(print(summary(fit)), "not estimated")
    expect_equal(fit$linear.predictors, reduced$linear.predictors, tolerance = 1e-10)
    expect_length(fit$infinite, 0)
})

test_that("coefficients drifting to infinity are detected and named", {
    d <- good()
    d$sep <- as.numeric(d$status == 1)
    expect_warning(fit <- cox_fit(cbind(time, status) ~ a + sep, data = d),
                   "coefficient 'sep' appears to drift to infinity")
    expect_identical(fit$infinite, "sep")
    expect_output(print(fit), "drifting to infinity")
    d$sep2 <- -10 * d$sep + 100
    expect_warning(cox_fit(cbind(time, status) ~ sep2, data = d), "'sep2' appears")
})

test_that("a log-likelihood that is not finite at init is an error saying why", {
    d <- good()
    expect_error(cox_fit(cbind(time, status) ~ a, data = d, offset = 800 * status),
                 "not finite .* at the initial coefficients")
    expect_error(cox_fit(cbind(time, status) ~ b, data = d, init = 1e4),
                 "smaller 'init' values")
})

test_that("the response check looks only at the cbind() of the response", {
    d <- good()
    plain <- cox_fit(cbind(time, status) ~ a + b, data = d)
    Y <- cbind(d$time, d$status)
    expect_identical(coef(cox_fit(Y ~ a + b, data = d)), coef(plain))
    # a cbind() on the right-hand side is a matrix covariate, not a response
    expect_equal(unname(coef(cox_fit(cbind(time, status) ~ cbind(a, b), data = d))),
                 unname(coef(plain)))
    expect_identical(coef(cox_fit(cbind(time, flag) ~ a + b, data = d)), coef(plain))
    expect_error(cox_fit_matrix(cbind(a = d$a), d$time, d$status + 1),
                 "'status' must be 0 \\(censored\\) or 1 \\(event\\), but it is coded 1/2")
    expect_warning(cox_fit_matrix(cbind(a = d$a), d$time - 3, d$status),
                   "'time' has [0-9]+ negative values")
})

# Every interface checks its data with the same helpers, so one fault gets
# one message wherever it is made: the argument, what it must be, what it was.
test_that("the interfaces word a fault of the same argument alike", {
    d <- good()
    f <- cbind(time, status) ~ a
    cases <- list(
        list(quote(cox_fit(f, data = d, cluster = replace(s, 4, NA), na.action = na.pass)),
             "'cluster' must not contain missing values, but observation 4 is NA"),
        list(quote(cox_fit(f, data = d, cluster = rep(1, 50))),
             "'cluster' must have at least two distinct values"),
        list(quote(cox_fit(f, data = d, strata = replace(s, 5, NA), na.action = na.pass)),
             "'strata' must not contain missing values, but observation 5 is NA"),
        list(quote(km_fit(f, data = d, weights = replace(w, 5, NA), na.action = na.pass)),
             "'weights' must be finite and non-negative, but observation 5 is NA"),
        list(quote(cox_fit_matrix(cbind(a = d$a), d$time, d$status, weights = d$w[1:3])),
             "'weights' must be a numeric vector of length 50, not a double vector of length 3"),
        list(quote(cox_fit_matrix(cbind(a = d$a), d$time, d$status, strata = d$s[1:3])),
             "'strata' must be a vector or factor of length 50, not an integer vector of length 3"),
        list(quote(cox_fit(f, data = d, robust = c(TRUE, FALSE))),
             "'robust' must be TRUE or FALSE, not a logical vector of length 2"),
        list(quote(predict(cox_fit(f, data = d), se.fit = "yes")),
             "'se.fit' must be TRUE or FALSE, not yes \\(character\\)"),
        list(quote(cox_control(scale = 1)), "'scale' must be TRUE or FALSE, not 1 \\(numeric\\)"),
        # the frames of the curves and tests check the response as the fit does
        list(quote(km_fit(cbind(time, factor(status)) ~ 1, data = d)),
             "'factor\\(status\\)' is a factor with levels \"0\", \"1\""),
        list(quote(logrank_test(cbind(time, as.character(status)) ~ s, data = d)),
             "'as.character\\(status\\)' must be numeric, not character"))
    for (case in cases)
        expect_error(eval(case[[1L]]), case[[2L]], info = deparse1(case[[1L]]))
})
