# Rows of the trust table (helper-trust.R) for fitting: convergence, the
# native tolerances, columns without information, the scale of the weights
# and monotone likelihoods.

trust_rossi_formula <- cbind(week, arrest) ~ age + prio

trust_rossi_x <- function(d = rossi) as.matrix(d[c("age", "prio")])

trust_rossi_loglik <- function(beta, d = rossi)
    oracle_loglik(beta, cox_data(d$week, d$arrest, trust_rossi_x(d)))

# The score of the brute-force likelihood, by central differences.
trust_expect_stationary <- function(fit, d = rossi, tolerance = 1e-4)
{
    g <- numeric_gradient(function(b) trust_rossi_loglik(b, d), unname(coef(fit)))
    expect_lt(max(abs(g)), tolerance)
}

# The Efron log partial likelihood over explicit risk sets, each shifted by
# its largest linear predictor so that far along a drift exp() stays finite.
trust_stable_loglik <- function(beta, x, time, status)
    oracle_loglik(beta, cox_data(time, status, x), stable = TRUE)

trust_cases_fit <- function()
{
    plain <- cox_fit(trust_rossi_formula, data = rossi)
    set.seed(20)
    collinear <- transform(rossi, z = age + prio + 1e-6 * rnorm(nrow(rossi)))
    lonely <- rossi
    lonely$arrest[] <- 0L
    lonely$arrest[1L] <- 1L
    lonely$week[1L] <- 53L
    no_events <- transform(rossi, g = factor(ifelse(seq_len(nrow(rossi)) %in%
                                                        which(rossi$arrest == 0L)[1:5],
                                                    "none", "some"),
                                             levels = c("some", "none")))
    separated <- transform(rossi, sep = -week + 0.5 * arrest)
    list(
        trust_case("a far init is recovered from, with a warning, and the fit is the maximum",
                   function() cox_fit(trust_rossi_formula, data = rossi, init = c(2, 0)),
                   "warning", "restarted from zero coefficients",
                   function(fit) {
                       expect_true(fit$converged)
                       expect_equal(coef(fit), coef(plain), tolerance = 1e-8)
                       trust_expect_stationary(fit)
                       expect_equal(fit$loglik[1L], trust_rossi_loglik(c(2, 0)), tolerance = 1e-10)
                   }),
        trust_case("maxiter = 0 returns the evaluation at init, not converged and not recovered",
                   function() cox_fit(trust_rossi_formula, data = rossi, init = c(2, 0),
                                      control = cox_control(maxiter = 0)),
                   "value", check = function(fit) {
                       expect_false(fit$converged)
                       expect_equal(unname(coef(fit)), c(2, 0), tolerance = 1e-14)
                       expect_equal(fit$loglik, rep(trust_rossi_loglik(c(2, 0)), 2),
                                    tolerance = 1e-10)
                   }),
        trust_case("eps of 1 is refused by cox_control",
                   function() cox_control(eps = 1), "error", "'eps' must be below 1"),
        trust_case("eps of 1 is refused by the native routine",
                   function() {
                       o <- order(rossi$week)
                       .Call("coxfit6", 20L, as.double(rossi$week[o]), rossi$arrest[o],
                             trust_rossi_x()[o, ] + 0, numeric(432), rep(1, 432),
                             c(integer(431), 1L), 1L, 1, 1e-9, c(0, 0), 1L, PACKAGE = "Noralix")
                   }, "error", "`eps` must be below 1"),
        trust_case("a zero pivot under a negative toler is not taken for an indefinite matrix",
                   function() {
                       o <- order(rossi$week)
                       .Call("coxfit6", 0L, as.double(rossi$week[o]), rossi$arrest[o],
                             cbind(rossi$age[o], 0), numeric(432), rep(1, 432),
                             c(integer(431), 1L), 1L, 1e-9, -1, c(0, 0), 0L, PACKAGE = "Noralix")
                   }, "value", check = function(raw) {
                       # one column with spread, one without: rank 1, positive
                       expect_identical(raw$flag, qr(cbind(rossi$age, 0))$rank)
                   }),
        trust_case("one observation per stratum: no information, an error",
                   function() cox_fit(trust_rossi_formula, data = rossi, strata = seq_len(432)),
                   "error", "no information"),
        trust_case("a one-row fit: no information, not redundant columns",
                   function() cox_fit(trust_rossi_formula, data = rossi[1L, ]),
                   "error", "no information"),
        trust_case("a single event alone at the last time: no information, an error",
                   function() cox_fit(trust_rossi_formula, data = lonely),
                   "error", "no information"),
        trust_case("a nearly collinear column is NA and named, the others are the fit without it",
                   function() cox_fit(cbind(week, arrest) ~ age + prio + z, data = collinear),
                   "value", check = function(fit) {
                       expect_true(is.na(coef(fit)[["z"]]))
                       expect_equal(coef(fit)[c("age", "prio")], coef(plain), tolerance = 1e-10)
                       expect_true(all(sqrt(diag(vcov(fit, complete = FALSE))) > 0))
                       expect_true(any(grepl("no information.*: z\\)",
                                             capture.output(summary(fit)))))
                   }),
        trust_case("a covariate constant within strata is NA, not 0 with se 0",
                   function() cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi,
                                      strata = fin),
                   "value", check = function(fit) {
                       expect_true(is.na(coef(fit)[["finyes"]]))
                       ref <- cox_fit(trust_rossi_formula, data = rossi, strata = fin)
                       expect_equal(coef(fit)[c("age", "prio")], coef(ref), tolerance = 1e-10)
                       expect_true(any(grepl("no information.*: finyes\\)", capture.output(print(fit)))))
                   }),
        trust_case("a pivot dropped only for the scale of its column is estimated all the same",
                   function() cox_fit(cbind(week, arrest) ~ big + prio,
                                      data = transform(rossi, big = age * 1e6),
                                      control = cox_control(scale = FALSE)),
                   "value", check = function(fit) {
                       expect_equal(unname(coef(fit) * c(1e6, 1)), unname(coef(plain)),
                                    tolerance = 1e-8)
                       expect_equal(unname(sqrt(diag(vcov(fit))) * c(1e6, 1)),
                                    unname(sqrt(diag(vcov(plain)))), tolerance = 1e-6)
                   }),
        trust_case("an aliased column is named in the redundancy line of summary",
                   function() cox_fit(cbind(week, arrest) ~ age + prio + twice,
                                      data = transform(rossi, twice = 2 * age)),
                   "value", check = function(fit) {
                       expect_true(is.na(coef(fit)[["twice"]]))
                       out <- capture.output(summary(fit))
                       expect_true(any(grepl("redundant with other covariates: twice)", out,
                                             fixed = TRUE)), info = paste(out, collapse = "\n"))
                   }),
        trust_case("weights of 1e-200 give the unweighted coefficients, the variance times 1e200",
                   function() cox_fit(trust_rossi_formula, data = rossi,
                                      weights = rep(1e-200, 432)),
                   "value", check = function(fit) {
                       expect_true(fit$converged)
                       expect_equal(coef(fit), coef(plain), tolerance = 1e-10)
                       expect_equal(vcov(fit) * 1e-200, vcov(plain), tolerance = 1e-10)
                   }),
        trust_case("weights of 1e200 give the unweighted coefficients, the variance over 1e200",
                   function() cox_fit(trust_rossi_formula, data = rossi,
                                      weights = rep(1e200, 432)),
                   "value", check = function(fit) {
                       expect_true(fit$converged)
                       expect_equal(coef(fit), coef(plain), tolerance = 1e-10)
                       expect_equal(vcov(fit) * 1e200, vcov(plain), tolerance = 1e-10)
                   }),
        trust_case("weights whose log-likelihood overflows stop with an error naming them",
                   function() cox_fit(trust_rossi_formula, data = rossi,
                                      weights = rep(1e306, 432)),
                   "error", "'weights' are too large"),
        trust_case("a factor level without events drifts, with a warning naming it",
                   function() cox_fit(cbind(week, arrest) ~ g + age, data = no_events),
                   "warning", "'gnone' appears to drift", function(fit) {
                       expect_identical(fit$infinite, "gnone")
                       # the brute-force likelihood still rises along it
                       x <- cbind(no_events$g == "none", no_events$age)
                       b <- unname(coef(fit))
                       d <- cox_data(no_events$week, no_events$arrest, x)
                       expect_gt(oracle_loglik(b * c(2, 1), d), oracle_loglik(b, d))
                   }),
        trust_case("a covariate that separates drifts, with a warning naming it",
                   function() cox_fit(cbind(week, arrest) ~ sep + age, data = separated),
                   "warning", "'sep' appears to drift", function(fit) {
                       expect_identical(fit$infinite, "sep")
                       x <- as.matrix(separated[c("sep", "age")])
                       b <- unname(coef(fit))
                       expect_equal(trust_stable_loglik(b, x, separated$week, separated$arrest),
                                    oracle_loglik(b, cox_data(separated$week, separated$arrest,
                                                              scale(x, scale = FALSE))),
                                    tolerance = 1e-10)
                       expect_gt(trust_stable_loglik(b * c(2, 1), x, separated$week,
                                                     separated$arrest),
                                 trust_stable_loglik(b, x, separated$week, separated$arrest))
                   }),
        trust_case("a covariate times 1e300 is not called drifting and gets no se of 0",
                   function() cox_fit(cbind(week, arrest) ~ huge + prio,
                                      data = transform(rossi, huge = age * 1e300)),
                   "error", "'huge' is beyond the range of double precision"),
        trust_case("a clean fit with non-significant coefficients raises no drift warning",
                   function() cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar +
                                          paro + prio, data = rossi),
                   "value", check = function(fit) {
                       expect_identical(fit$infinite, character(0))
                       expect_true(fit$converged)
                   })
    )
}

# The fitting reproducers as inputs of the sweep over every exported function
# (helper-trust-interface.R): whatever these fits give must be finite or
# come with a warning.
trust_sweep_inputs_fit <- function()
{
    set.seed(11)
    collinear <- transform(rossi, z = age + prio + 1e-6 * rnorm(432))
    list(
        "far init" = function() cox_fit(trust_rossi_formula, data = rossi, init = c(2, 0)),
        "nearly collinear column" = function()
            cox_fit(cbind(week, arrest) ~ age + prio + z, data = collinear),
        "unscaled covariate in the millions" = function()
            cox_fit(cbind(week, arrest) ~ big + prio, data = transform(rossi, big = age * 1e6),
                    control = cox_control(scale = FALSE)),
        "weights of 1e-200" = function()
            cox_fit(trust_rossi_formula, data = rossi, weights = rep(1e-200, 432)),
        "weights of 1e200" = function()
            cox_fit(trust_rossi_formula, data = rossi, weights = rep(1e200, 432))
    )
}
