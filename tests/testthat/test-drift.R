# Monotone likelihoods: a coefficient that drifts without bound is named in
# a warning and in fit$infinite and gets a positive standard error; one with
# a finite maximum, however large, is not. Each case is checked against the
# log partial likelihood over explicit risk sets.

drift_rossi <- function(cut = 3)
{
    d <- rossi
    d$grp <- factor(ifelse(d$arrest == 1 & d$week <= cut, "soon",
                           ifelse(d$age > 25, "mid", "young")))
    d
}

drift_x <- function(d, rhs = ~ grp + prio + fin)
    model.matrix(rhs, d)[, -1L, drop = FALSE]

# Every warning of a call, and its value.
drift_collect <- function(expr)
{
    seen <- character(0)
    value <- withCallingHandlers(expr, warning = function(w) {
        seen <<- c(seen, conditionMessage(w))
        invokeRestart("muffleWarning")
    })
    list(value = value, warnings = seen)
}

drift_cases <- function()
{
    set.seed(5)
    wt <- runif(432, 0.5, 2)
    soon3 <- drift_rossi(3)
    soon8 <- drift_rossi(8)
    split3 <- cox_split(soon3, cut = c(10, 30), time = "week", event = "arrest", id = "id")
    late <- rossi
    late$grp <- factor(ifelse(late$arrest == 0 & late$age > 30, "late",
                              ifelse(late$age > 25, "mid", "young")),
                       levels = c("mid", "young", "late"))
    right <- function(d, rhs = ~ grp + prio + fin, ...)
        list(data = cox_data(d$week, d$arrest, drift_x(d, rhs), ...), x = drift_x(d, rhs))
    list(
        "a level whose rows fail before any other event" = c(right(soon3), list(
            fit = function() cox_fit(cbind(week, arrest) ~ grp + prio + fin, soon3),
            ties = "efron", drift = "grpsoon", sign = 1)),
        "the same with events up to week 8" = c(right(soon8), list(
            fit = function() cox_fit(cbind(week, arrest) ~ grp + prio + fin, soon8),
            ties = "efron", drift = "grpsoon", sign = 1)),
        "Breslow ties" = c(right(soon8), list(
            fit = function() cox_fit(cbind(week, arrest) ~ grp + prio + fin, soon8,
                                     ties = "breslow"),
            ties = "breslow", drift = "grpsoon", sign = 1)),
        "strata" = c(right(soon8, ~ grp + prio, strata = soon8$fin), list(
            fit = function() cox_fit(cbind(week, arrest) ~ grp + prio, soon8, strata = fin),
            ties = "efron", drift = "grpsoon", sign = 1)),
        "weights" = c(right(soon3, weights = wt), list(
            fit = function() cox_fit(cbind(week, arrest) ~ grp + prio + fin, soon3,
                                     weights = wt),
            ties = "efron", drift = "grpsoon", sign = 1)),
        "the matrix interface, negated columns" = list(
            data = cox_data(soon3$week, soon3$arrest, -drift_x(soon3)), x = -drift_x(soon3),
            fit = function() cox_fit_matrix(-drift_x(soon3), soon3$week, soon3$arrest),
            ties = "efron", drift = "grpsoon", sign = -1),
        "(start, stop] rows" = list(
            data = cox_data(split3$week, split3$arrest, drift_x(split3), start = split3$start),
            x = drift_x(split3),
            fit = function() cox_fit(cbind(start, week, arrest) ~ grp + prio + fin, split3),
            ties = "efron", drift = "grpsoon", sign = 1),
        "a level without events that outlives them" = c(right(late), list(
            fit = function() cox_fit(cbind(week, arrest) ~ grp + prio + fin, late),
            ties = "efron", drift = "grplate", sign = -1))
    )
}

drift_table <- drift_cases()
for (label in names(drift_table)) test_that(paste("drift is named, with a positive se:", label), {
    case <- drift_table[[label]]
    got <- drift_collect(case$fit())
    fit <- got$value
    expect_identical(fit$infinite, case$drift, label = label)
    expect_length(got$warnings, 1L)
    expect_match(got$warnings, sprintf("coefficient '%s' appears to drift to infinity",
                                       case$drift), label = label)
    b <- coef(fit)[colnames(case$x)]
    se <- sqrt(diag(vcov(fit)))[colnames(case$x)]
    expect_true(all(is.finite(se) & se > 0), label = label)
    expect_true(sign(b[[case$drift]]) == case$sign, label = label)

    # along the drifting coefficient the likelihood over explicit risk
    # sets rises at every step and never falls beyond rounding
    j <- match(case$drift, colnames(case$x))
    path <- vapply(c(0, 1, 2, 4, 8, 16, 32, 64), function(k)
        oracle_loglik(replace(unname(b), j, case$sign * k), case$data, case$ties,
                      stable = TRUE), 0)
    expect_true(all(diff(path)[1:4] > 0), label = label)
    expect_true(all(diff(path) > -1e-9), label = label)

    # the reported point: its likelihood is the brute-force one, within
    # the convergence tolerance of the supremum, and its variance is the
    # inverse of the brute-force information there
    here <- oracle_cox(unname(b), case$data, case$ties)
    expect_equal(fit$loglik[2L], here$loglik, tolerance = 1e-12, label = label)
    gap <- (path[length(path)] - here$loglik) / abs(here$loglik)
    expect_true(gap > 0 && gap <= 1.001 * cox_control()$eps, label = label)
    expect_equal(unname(vcov(fit)[colnames(case$x), colnames(case$x)]),
                 solve(here$info), tolerance = 1e-5, label = label)
    xc <- case$x - rep(fit$means[colnames(case$x)], each = nrow(case$x))
    expect_equal(unname(fit$linear.predictors), unname(drop(xc %*% b)), tolerance = 1e-12,
                 label = label)
})

test_that("summary notes the drifting coefficient and gives it no interval", {
    fit <- suppressWarnings(drift_table[[1L]]$fit())
    expect_output(print(summary(fit)), "drifting to infinity.*grpsoon")
    expect_true(all(is.na(summary(fit)$conf.int["grpsoon", 3:4])))
})

test_that("large finite maxima and columns without information raise no drift warning", {
    one_censored <- drift_rossi(3)
    one_censored$grp[which(one_censored$arrest == 0)[1L]] <- "soon"
    one_late <- drift_rossi(3)
    one_late$grp[which(one_late$arrest == 1 & one_late$week > 40)[1L]] <- "soon"
    full <- cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio
    cases <- list(
        "the full Rossi model" = list(d = rossi, formula = full,
                                      rhs = ~ fin + age + race + wexp + mar + paro + prio),
        "the early level with one censored row at the end" =
            list(d = one_censored, formula = cbind(week, arrest) ~ grp + prio + fin,
                 rhs = ~ grp + prio + fin),
        "the early level with one late event" =
            list(d = one_late, formula = cbind(week, arrest) ~ grp + prio + fin,
                 rhs = ~ grp + prio + fin))
    for (label in names(cases)) {
        case <- cases[[label]]
        got <- drift_collect(cox_fit(case$formula, case$d))
        fit <- got$value
        expect_identical(got$warnings, character(0), label = label)
        expect_identical(fit$infinite, character(0), label = label)
        # a maximum: the brute-force score vanishes and the likelihood falls
        # on both sides of every coefficient
        x <- drift_x(case$d, case$rhs)
        data <- cox_data(case$d$week, case$d$arrest, x)
        b <- unname(coef(fit)[colnames(x)])
        f <- function(beta) oracle_loglik(beta, data)
        expect_lt(max(abs(numeric_gradient(f, b))), 1e-4, label = label)
        top <- f(b)
        for (j in seq_along(b))
            for (h in c(-1, 1))
                expect_lt(f(replace(b, j, b[j] + h)), top, label = label)
    }

    # rows censored before the first event are in no risk set: the level is
    # uninformative, neither fitted nor drifting
    d <- rossi
    d$week[1:5] <- 0.5
    d$arrest[1:5] <- 0L
    d$grp <- factor(ifelse(seq_len(nrow(d)) <= 5, "gone", "rest"), levels = c("rest", "gone"))
    got <- drift_collect(cox_fit(cbind(week, arrest) ~ grp + prio, d))
    expect_identical(got$value$infinite, character(0))
    expect_identical(got$value$uninformative, "grpgone")
    data <- cox_data(d$week, d$arrest, cbind(d$grp == "gone", d$prio))
    expect_equal(oracle_loglik(c(5, 0.1), data), oracle_loglik(c(-5, 0.1), data),
                 tolerance = 1e-14)
})

test_that("the extremes of ranges of a vector match a direct scan", {
    set.seed(8)
    for (m in c(1L, 2L, 3L, 7L, 64L, 65L, 1000L)) {
        values <- round(rnorm(m), 1)
        a <- sample.int(m, 200L, replace = TRUE)
        b <- pmin(m, a + sample.int(m, 200L, replace = TRUE) - 1L)
        for (pair in list(list(pmin, min), list(pmax, max))) {
            direct <- vapply(seq_along(a), function(i) pair[[2L]](values[a[i]:b[i]]), 0)
            expect_identical(Noralix:::range_extreme(values, a, b, pair[[1L]]), direct,
                             label = sprintf("m = %d", m))
        }
    }
})

test_that("a variance lost along a combination of covariates is a warning, not a precise 0", {
    # a - b separates the early events, neither column does alone
    d <- rossi
    early <- as.numeric(d$arrest == 1 & d$week <= 3)
    set.seed(3)
    z <- rbinom(nrow(d), 1, 0.4)
    x <- cbind(a = early + z, b = z, prio = d$prio)
    got <- drift_collect(cox_fit_matrix(x, d$week, d$arrest))
    expect_identical(got$warnings, "the variance of coefficient 'b' is lost: the information along it underflows at the fitted point, as when the log partial likelihood keeps increasing along a combination of covariates (monotone likelihood); its estimate and standard error are not meaningful")
    data <- cox_data(d$week, d$arrest, x)
    b <- unname(coef(got$value))
    b[1:2] <- 0
    path <- vapply(c(0, 2, 4, 8, 16, 32), function(k)
        oracle_loglik(b + k * c(1, -1, 0), data, stable = TRUE), 0)
    expect_true(all(diff(path)[1:3] > 0))
    expect_true(all(diff(path) > -1e-9))
})
