# AIC of a Cox fit from the log partial likelihood: the baseline hazard is
# not a parameter, so the equivalent degrees of freedom are the estimated
# coefficients.
extractAIC.cox_fit <- function(fit, scale = 0, k = 2, ...)
{
    if (!is.null(fit$robust_var) || !is.null(fit$cluster))
        warn_step_robust(fit, sys.parent())
    edf <- sum(!is.na(fit$coefficients))
    c(edf, -2 * fit$loglik[2L] + k * edf)
}

# step() ranks models by extractAIC(), which knows nothing of a robust
# variance. It is warned about once per call of step(): the mark goes into
# that call's own frame, so it lasts exactly as long as the selection.
warn_step_robust <- function(fit, caller)
{
    if (caller == 0L || !identical(sys.function(caller), stats::step))
        return(invisible())
    frame <- sys.frame(caller)
    if (exists(".cox_aic_warned", envir = frame, inherits = FALSE))
        return(invisible())
    assign(".cox_aic_warned", TRUE, envir = frame)
    what <- if (is.null(fit$cluster)) "the robust variance of the fit"
            else sprintf("the clustering on %s", cluster_name(fit))
    warning(gettextf("step() ranks the models by the AIC of the log partial likelihood, which treats the observations as independent and ignores %s; check the chosen terms by robust Wald tests (drop1(fit, test = \"Chisq\"))",
                     what), call. = FALSE)
    invisible()
}

# Each term of the scope is dropped by refitting without its columns, on the
# same rows with the same strata, weights, offset, ties and control. On a fit
# with a robust variance the test is the robust Wald test of the term's
# coefficients, since the likelihood ratio ignores the clustering.
drop1.cox_fit <- function(object, scope, scale = 0, test = c("none", "Chisq"), k = 2,
                          trace = FALSE, ...)
{
    test <- match_choice(test, c("none", "Chisq"), "test")
    check_selection_args(scale, k)
    labels <- covariate_labels(object)
    if (missing(scope) || is.null(scope)) {
        scope <- if (is.null(object$terms)) labels else drop.scope(object)
    } else if (!is.character(scope)) {
        scope <- attr(terms(update.formula(object, scope)), "term.labels")
    }
    scope <- scope[!is_special_label(scope)]
    if (!all(scope %in% labels))
        stop(gettextf("'scope' must name terms of the model (%s), not %s",
                      paste(labels, collapse = ", "),
                      paste(setdiff(scope, labels), collapse = ", ")), call. = FALSE)
    design <- cox_design(object, intervals = TRUE)
    keep <- !is.na(object$coefficients)
    assign <- if (is.null(object$assign)) seq_along(object$coefficients) else object$assign
    assign <- assign[keep]
    strata <- if (is.null(object[["strata"]])) NULL else design$strata
    ans <- matrix(NA_real_, length(scope) + 1L, 3L)
    ans[1L, ] <- selection_row(object, k)
    for (i in seq_along(scope)) {
        if (trace > 1)
            message("trying - ", scope[i])
        cols <- assign != match(scope[i], labels)
        xi <- design$x[, cols, drop = FALSE]
        fit <- cox_engine(xi, design$time, design$status, strata, object[["weights"]],
                          object[["offset"]], setNames(numeric(ncol(xi)), colnames(xi)),
                          object$ties, object$control, entry = design$start)
        ans[i + 1L, ] <- selection_row(fit, k)
    }
    robust <- !is.null(object$robust_var)
    wald <- if (test == "Chisq" && robust)
                vapply(scope, function(term)
                    robust_wald_columns(object, assign == match(term, labels)), numeric(1))
    selection_table(ans, c("<none>", scope), test, k, wald, "Single term deletions", object)
}

# Each term of the scope is added by updating the call, so the data are read
# again; the rows in use must not change. On a fit with a robust variance
# the test is the robust Wald test of the added coefficients.
add1.cox_fit <- function(object, scope, scale = 0, test = c("none", "Chisq"), k = 2,
                         trace = FALSE, ...)
{
    test <- match_choice(test, c("none", "Chisq"), "test")
    check_selection_args(scale, k)
    if (is.null(object$terms))
        stop("add1() needs a fit made by cox_fit(), whose formula can be extended",
             call. = FALSE)
    if (missing(scope) || is.null(scope))
        stop("'scope' must give the terms to add, as a formula or their labels", call. = FALSE)
    if (!is.character(scope))
        scope <- add.scope(object, update.formula(object, scope))
    scope <- scope[!is_special_label(scope)]
    if (length(scope) == 0L)
        stop("'scope' has no terms that are not already in the model", call. = FALSE)
    env <- environment(formula(object))
    robust <- !is.null(object$robust_var)
    ans <- matrix(NA_real_, length(scope) + 1L, 3L)
    ans[1L, ] <- selection_row(object, k)
    wald <- numeric(length(scope))
    for (i in seq_along(scope)) {
        if (trace > 1)
            message("trying + ", scope[i])
        call <- update(object, as.formula(paste("~ . +", scope[i])), evaluate = FALSE)
        fit <- eval(call, envir = env)
        if (fit$n != object$n)
            stop(gettextf("adding %s changes the rows in use from %d to %d: remove the rows with missing values first",
                          scope[i], object$n, fit$n), call. = FALSE)
        same_data_refit(object, fit, scope[i])
        ans[i + 1L, ] <- selection_row(fit, k)
        if (test == "Chisq" && robust) {
            a <- fit$assign[!is.na(fit$coefficients)]
            wald[i] <- robust_wald_columns(fit, a == match(scope[i], covariate_labels(fit)))
        }
    }
    selection_table(ans, c("<none>", scope), test, k, if (test == "Chisq" && robust) wald,
                    "Single term additions", object)
}

# The refit reads the caller's data again, which may have changed since the
# fit was made.
same_data_refit <- function(object, fit, term)
{
    remedy <- "the data have changed since the fit: refit it on the current data"
    tryCatch(check_comparable(list(object, fit)), error = function(e)
        stop(gettextf("adding %s refits the model on other data than the fit's: %s; %s",
                      term, sub(";.*", "", conditionMessage(e)), remedy), call. = FALSE))
    check_same_covariates(object, fit, sprintf("the fit and its refit adding %s", term),
                          c("the fit", "the refit"), remedy)
}

# The term labels of the covariates (coefficient names for a matrix fit).
covariate_labels <- function(fit)
{
    if (is.null(fit$terms)) names(fit$coefficients) else attr(fit$terms, "term.labels")
}

robust_wald_columns <- function(fit, cols)
{
    if (!any(cols))
        return(NA_real_)
    b <- fit$coefficients[!is.na(fit$coefficients)][cols]
    v <- fit$robust_var[cols, cols, drop = FALSE]
    tryCatch(drop(crossprod(b, solve(v, b))), error = function(e) NA_real_)
}

check_selection_args <- function(scale, k)
{
    if (!identical(scale, 0) && !identical(scale, 0L))
        stop(gettextf("'scale' must be 0 for a Cox model, which has no dispersion, not %s",
                      describe_value(scale)), call. = FALSE)
    if (!is.numeric(k) || length(k) != 1L || !is.finite(k) || k < 0)
        stop(gettextf("'k' must be a single non-negative number, not %s", describe_value(k)),
             call. = FALSE)
}

selection_row <- function(fit, k)
{
    c(extractAIC(fit, k = k), fit$loglik[2L])
}

# 'ans' has the equivalent degrees of freedom, the AIC and the log partial
# likelihood of the model itself (first row) and of each changed model.
selection_table <- function(ans, rows, test, k, wald, heading, object)
{
    if (test == "Chisq" && is.null(wald) && !is.null(object$cluster))
        warning("the likelihood-ratio tests ignore the clustering of the rows; refit with robust = TRUE for robust Wald tests",
                call. = FALSE)
    df <- abs(ans[, 1L] - ans[1L, 1L])
    df[1L] <- NA
    aod <- data.frame(Df = df, AIC = ans[, 2L], row.names = rows)
    kind <- "likelihood-ratio tests"
    if (test == "Chisq") {
        if (is.null(wald)) {
            stat <- 2 * abs(ans[, 3L] - ans[1L, 3L])
            stat[1L] <- NA
            aod$LRT <- stat
        } else {
            stat <- c(NA, wald)
            aod$Wald <- stat
            kind <- "robust Wald tests"
        }
        p <- pchisq(stat, df, lower.tail = FALSE)
        p[!is.na(df) & df == 0] <- NA
        aod[["Pr(>Chi)"]] <- p
    }
    head <- c(heading, if (test == "Chisq") paste0(" (", kind, ")"),
              "\nModel:\n", deparse1(formula_or_call(object)), "\n")
    structure(aod, heading = paste(head, collapse = ""), class = c("anova", "data.frame"))
}

formula_or_call <- function(object)
{
    if (is.null(object$terms)) object$call else formula(object)
}
