anova.cox_fit <- function(object, ...)
{
    check_fit_object(object)
    others <- list(...)
    if (length(others) == 0L)
        return(anova_sequential(object))
    is_fit <- vapply(others, inherits, logical(1), what = "cox_fit")
    if (!all(is_fit)) {
        shown <- vapply(as.list(substitute(list(...)))[-1L][!is_fit], deparse1, character(1))
        stop(gettextf("anova() compares Cox fits made by cox_fit() or cox_fit_matrix(), but %s %s not; give only fits",
                      paste(shown, collapse = ", "),
                      ngettext(length(shown), "is", "are")), call. = FALSE)
    }
    for (i in seq_along(others))
        check_fit_object(others[[i]], sprintf("fit %d", i + 1L))
    anova_between(c(list(object), others))
}

anova_table <- function(loglik, df, rows, heading, chisq = c(NA, 2 * abs(diff(loglik))))
{
    ddf <- c(NA, abs(diff(df)))
    p <- pchisq(chisq, ddf, lower.tail = FALSE)
    p[!is.na(ddf) & ddf == 0] <- NA
    tab <- data.frame(loglik = loglik, Chisq = chisq, Df = ddf, "Pr(>|Chi|)" = p,
                      check.names = FALSE, row.names = rows)
    structure(tab, heading = heading, class = c("anova", "data.frame"))
}

anova_between <- function(fits)
{
    check_comparable(fits)
    loglik <- vapply(fits, function(f) f$loglik[2L], numeric(1))
    df <- vapply(fits, function(f) sum(!is.na(f$coefficients)), numeric(1))
    models <- vapply(fits, function(f)
        if (is.null(f$terms)) deparse1(f$call)
        else deparse1(formula(f)), character(1))
    robust <- vapply(fits, function(f) !is.null(f$robust_var), logical(1))
    if (any(robust)) {
        if (!all(robust))
            stop("some of the fits have a robust variance and some not; compare fits made alike (all with robust = TRUE or the same 'cluster', or none)",
                 call. = FALSE)
        clusters <- lapply(fits, function(f) f$cluster)
        if (!all(vapply(clusters[-1L], identical, logical(1), clusters[[1L]])))
            stop("the fits are clustered differently; compare fits with the same 'cluster'",
                 call. = FALSE)
    }
    added <- vector("list", length(fits))
    for (i in seq_along(fits)[-1L]) {
        check_same_covariates(fits[[i - 1L]], fits[[i]], sprintf("models %d and %d", i - 1L, i),
                              sprintf("model %d", c(i - 1L, i)))
        added[[i]] <- check_nested(fits[[i - 1L]], fits[[i]], i - 1L, i, any(robust))
    }
    chisq <- c(NA, 2 * abs(diff(loglik)))
    kind <- "likelihood-ratio tests"
    if (any(robust)) {
        # The likelihood-ratio statistic assumes independent observations;
        # with a robust variance the added coefficients are tested by a
        # Wald test in the larger fit's robust variance.
        for (i in seq_along(fits)[-1L]) {
            big <- if (df[i] >= df[i - 1L]) fits[[i]] else fits[[i - 1L]]
            chisq[i] <- robust_wald(big, added[[i]])
        }
        kind <- "robust Wald tests of the added coefficients"
    }
    heading <- c(sprintf("Analysis of deviance for Cox models (%s)\n", kind),
                 paste0("Model ", seq_along(models), ": ", models, collapse = "\n"))
    anova_table(loglik, df, paste("Model", seq_along(fits)), heading, chisq)
}

# A likelihood-ratio test compares the same observations, risk sets and
# likelihood; fits that differ in any of these give a statistic that
# measures the difference in data, not in models.
check_comparable <- function(fits)
{
    first <- fits[[1L]]
    differ <- function(what)
        stop(gettextf("the fits %s; compare fits of the same data, with the same strata, weights, offset and ties",
                      what), call. = FALSE)
    n <- vapply(fits, function(f) f$n, numeric(1))
    if (any(n != n[1L]))
        differ(gettextf("use different numbers of observations (%s)", paste(n, collapse = ", ")))
    for (f in fits[-1L]) {
        if (!identical(f$ties, first$ties))
            differ(gettextf("use different methods for ties (%s and %s)", first$ties, f$ties))
        for (part in c("strata", "weights", "offset"))
            if (!isTRUE(all.equal(fit_part(f, part), fit_part(first, part))))
                differ(gettextf("have different %s", if (part == "strata") "strata"
                                                      else sprintf("'%s'", part)))
        ys <- list(f[["y"]], first[["y"]])
        same_y <- if (any(vapply(ys, is.null, logical(1))))
                      identical(f$sort_order, first$sort_order) && f$nevent == first$nevent
                  else isTRUE(all.equal(unname(ys[[1L]]), unname(ys[[2L]])))
        if (!same_y)
            differ("have different responses")
    }
}

# Unit weights and a zero offset are the same as none.
fit_part <- function(fit, part)
{
    value <- fit[[part]]
    if (is.null(value) && part != "strata")
        return(rep.int(if (part == "weights") 1 else 0, fit$n))
    unname(value)
}

# The names of the coefficients the larger of two fits adds. Fits with equal
# numbers of coefficients but different ones are not nested; fits whose
# coefficient names do not nest may still be (a reparametrised term), so
# that is a warning, except for robust tests, which need the added
# coefficients by name.
check_nested <- function(a, b, ia, ib, robust)
{
    if (sum(!is.na(a$coefficients)) > sum(!is.na(b$coefficients)))
        return(check_nested(b, a, ib, ia, robust))
    small <- names(a$coefficients)[!is.na(a$coefficients)]
    big <- names(b$coefficients)[!is.na(b$coefficients)]
    if (length(small) == length(big)) {
        if (setequal(small, big))
            return(character(0))
        stop(gettextf("models %d and %d have the same number of coefficients (%d) but different ones, so neither is nested in the other; a likelihood-ratio test needs nested models",
                      min(ia, ib), max(ia, ib), length(big)), call. = FALSE)
    }
    outside <- setdiff(small, big)
    if (length(outside)) {
        if (robust)
            stop(gettextf("model %d is not nested in model %d (%s only in the smaller one); a robust Wald test needs the smaller model's coefficients among the larger one's",
                          ia, ib, paste(sQuote(outside, FALSE), collapse = ", ")),
                 call. = FALSE)
        warning(gettextf("model %d may not be nested in model %d (%s only in the smaller one); the likelihood-ratio test assumes nested models",
                         ia, ib, paste(sQuote(outside, FALSE), collapse = ", ")),
                call. = FALSE)
    } else if (b$loglik[2L] < a$loglik[2L] - 1e-8 * max(1, abs(a$loglik[2L]))) {
        warning(gettextf("model %d has a lower log partial likelihood than model %d nested in it; one of the fits may not have converged",
                         ib, ia), call. = FALSE)
    }
    setdiff(big, small)
}

# The same number of rows and the same response do not make the same data:
# a covariate changed or rows matched up differently between the fits leave
# both as they were. The columns two fits share by name must hold the same
# values; matrices without column names are matched by their values.
check_same_covariates <- function(a, b, which, names, remedy = "compare fits of the same data")
{
    xa <- comparable_covariates(a, which)
    xb <- comparable_covariates(b, which)
    if (is.null(colnames(xa)) || is.null(colnames(xb))) {
        if (ncol(xa) > ncol(xb)) {
            swap <- xa
            xa <- xb
            xb <- swap
        }
        found <- vapply(seq_len(ncol(xa)), function(j)
            any(vapply(seq_len(ncol(xb)), function(k) same_column(xa[, j], xb[, k]), logical(1))),
            logical(1))
        if (!all(found))
            stop(gettextf("%s cannot be checked for the same data: their covariate matrices have no column names, and column %d of the smaller one is no column of the larger; compare fits with named columns",
                          which, which(!found)[1L]), call. = FALSE)
        return(invisible())
    }
    for (name in intersect(colnames(xa), colnames(xb))) {
        u <- xa[, name]
        v <- xb[, name]
        if (!same_column(u, v)) {
            i <- which(u != v | is.na(u) != is.na(v))[1L]
            stop(gettextf("%s were not fitted on the same data: their column '%s' differs (observation %d is %s in %s and %s in %s); %s",
                          which, name, i, format(u[i]), names[1L], format(v[i]), names[2L],
                          remedy), call. = FALSE)
        }
    }
    invisible()
}

same_column <- function(u, v) identical(unname(as.double(u)), unname(as.double(v)))

comparable_covariates <- function(fit, which)
{
    tryCatch(fit_covariates(fit), error = function(e)
        stop(gettextf("%s cannot be checked for the same data: %s", which, conditionMessage(e)),
             call. = FALSE))
}

robust_wald <- function(fit, added)
{
    if (length(added) == 0L)
        return(0)
    b <- fit$coefficients[added]
    v <- vcov(fit, complete = TRUE, robust = TRUE)[added, added, drop = FALSE]
    tryCatch(drop(crossprod(b, solve(v, b))), error = function(e) NA_real_)
}

# Adds the terms one at a time in the order of the formula, refitting with
# the same strata, weights, offset, ties and control. With a robust
# variance each refit gets one as well, and the added term is tested by its
# robust Wald statistic.
anova_sequential <- function(object)
{
    design <- cox_design(object, intervals = TRUE)
    assign <- if (is.null(object$assign)) seq_along(object$coefficients) else object$assign
    assign <- assign[!is.na(object$coefficients)]
    labels <- if (is.null(object$terms)) names(object$coefficients)
              else attr(object$terms, "term.labels")
    strata <- if (is.null(object[["strata"]])) NULL else design$strata
    weights <- object[["weights"]]
    offset <- object[["offset"]]
    status <- design$status
    x <- design$x
    robust <- !is.null(object$robust_var)
    loglik <- numeric(length(labels) + 1L)
    df <- numeric(length(labels) + 1L)
    chisq <- rep(NA_real_, length(labels) + 1L)
    for (i in 0:length(labels)) {
        xi <- x[, assign <= i, drop = FALSE]
        fit <- cox_engine(xi, design$time, status, strata, weights, offset,
                          setNames(numeric(ncol(xi)), colnames(xi)), object$ties,
                          object$control, entry = design$start)
        loglik[i + 1L] <- fit$loglik[2L]
        df[i + 1L] <- sum(!is.na(fit$coefficients))
        if (robust && i > 0L) {
            fit[c("y", "strata", "weights", "offset", "cluster")] <-
                list(cbind(time = design$time, status = status), object[["strata"]], weights,
                     offset, object$cluster)
            fit$robust_var <- cox_robust_var(fit, xi)
            term <- colnames(xi)[assign[assign <= i] == i]
            chisq[i + 1L] <- robust_wald(fit, term[!is.na(fit$coefficients[term])])
        }
    }
    if (!robust)
        chisq <- c(NA, 2 * abs(diff(loglik)))
    heading <- c(sprintf("Analysis of deviance for a Cox model (%s)\n",
                         if (robust) "robust Wald tests" else "likelihood-ratio tests"),
                 "Terms added sequentially (first to last)\n")
    anova_table(loglik, df, c("NULL", labels), heading, chisq)
}
