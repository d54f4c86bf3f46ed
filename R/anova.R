anova.cox_fit <- function(object, ...)
{
    others <- list(...)
    others <- others[vapply(others, inherits, logical(1), what = "cox_fit")]
    if (length(others))
        anova_between(c(list(object), others))
    else
        anova_sequential(object)
}

anova_table <- function(loglik, df, rows, heading)
{
    chisq <- c(NA, 2 * abs(diff(loglik)))
    ddf <- c(NA, abs(diff(df)))
    p <- pchisq(chisq, ddf, lower.tail = FALSE)
    p[!is.na(ddf) & ddf == 0] <- NA
    tab <- data.frame(loglik = loglik, Chisq = chisq, Df = ddf, "Pr(>|Chi|)" = p,
                      check.names = FALSE, row.names = rows)
    structure(tab, heading = heading, class = c("anova", "data.frame"))
}

anova_between <- function(fits)
{
    n <- vapply(fits, function(f) f$n, numeric(1))
    if (any(n != n[1L]))
        stop(gettextf("the fits use different numbers of observations (%s); compare fits of the same data",
                      paste(n, collapse = ", ")), call. = FALSE)
    ys <- lapply(fits, function(f) f[["y"]])
    if (!any(vapply(ys, is.null, logical(1))) &&
        !all(vapply(ys[-1L], function(y) isTRUE(all.equal(unname(y), unname(ys[[1L]]))),
                    logical(1))))
        stop("the fits have different responses; compare fits of the same data", call. = FALSE)
    loglik <- vapply(fits, function(f) f$loglik[2L], numeric(1))
    df <- vapply(fits, function(f) sum(!is.na(f$coefficients)), numeric(1))
    models <- vapply(fits, function(f)
        if (is.null(f$terms)) deparse1(f$call)
        else deparse1(formula(f)), character(1))
    heading <- c("Analysis of deviance for Cox models (likelihood-ratio tests)\n",
                 paste0("Model ", seq_along(models), ": ", models, collapse = "\n"))
    anova_table(loglik, df, paste("Model", seq_along(fits)), heading)
}

# Adds the terms one at a time in the order of the formula, refitting with
# the same strata, weights, offset, ties and control.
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
    loglik <- numeric(length(labels) + 1L)
    df <- numeric(length(labels) + 1L)
    for (i in 0:length(labels)) {
        xi <- x[, assign <= i, drop = FALSE]
        fit <- cox_engine(xi, design$time, status, strata, weights, offset,
                          setNames(numeric(ncol(xi)), colnames(xi)), object$ties,
                          object$control, entry = design$start)
        loglik[i + 1L] <- fit$loglik[2L]
        df[i + 1L] <- sum(!is.na(fit$coefficients))
    }
    heading <- c("Analysis of deviance for a Cox model (likelihood-ratio tests)\n",
                 "Terms added sequentially (first to last)\n")
    anova_table(loglik, df, c("NULL", labels), heading)
}
