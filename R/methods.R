coef.cox_fit <- function(object, complete = TRUE, ...)
{
    b <- object$coefficients
    if (complete) b else b[!is.na(b)]
}

# With complete = TRUE the aliased coefficients get rows and columns of NA,
# as for lm. A robust variance, when the fit has one, is the default.
vcov.cox_fit <- function(object, complete = TRUE, robust = !is.null(object$robust_var), ...)
{
    v <- if (robust) {
        if (is.null(object$robust_var))
            stop("this fit has no robust variance; refit with robust = TRUE", call. = FALSE)
        object$robust_var
    } else object$var
    if (!complete)
        return(v)
    nm <- names(object$coefficients)
    full <- matrix(NA_real_, length(nm), length(nm), dimnames = list(nm, nm))
    keep <- !is.na(object$coefficients)
    full[keep, keep] <- v
    full
}

confint.cox_fit <- function(object, parm, level = 0.95, ...)
{
    b <- object$coefficients
    se <- sqrt(diag(vcov(object, complete = TRUE)))
    nm <- names(b)
    if (missing(parm))
        parm <- nm
    else if (is.numeric(parm))
        parm <- nm[parm]
    if (anyNA(parm) || !all(parm %in% nm))
        stop("'parm' must name coefficients of the fit or give their positions", call. = FALSE)
    if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
        stop(gettextf("'level' must be a single number between 0 and 1, not %s",
                      describe_value(level)), call. = FALSE)
    a <- (1 - level) / 2
    pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE, digits = 3), "%")
    z <- qnorm(1 - a)
    ci <- cbind(b[parm] - z * se[parm], b[parm] + z * se[parm])
    dimnames(ci) <- list(parm, pct)
    ci
}

# The partial likelihood counts events, not observations: nobs() and the
# nobs attribute of logLik() give the number of events, so BIC penalises by
# log(events).
logLik.cox_fit <- function(object, ...)
{
    structure(object$loglik[2L], df = sum(!is.na(object$coefficients)),
              nobs = object$nevent, class = "logLik")
}

nobs.cox_fit <- function(object, ...)
{
    object$nevent
}

cox_tests <- function(object)
{
    k <- sum(!is.na(object$coefficients))
    b <- object$coefficients[!is.na(object$coefficients)]
    v <- vcov(object, complete = FALSE)
    lr <- 2 * (object$loglik[2L] - object$loglik[1L])
    wald <- if (k == 0L) 0
            else tryCatch(drop(crossprod(b, solve(v, b))), error = function(e) NA_real_)
    stat <- c(lr, wald, object$score)
    cbind(statistic = stat, df = k,
          p = if (k == 0L) NA_real_ else pchisq(stat, k, lower.tail = FALSE))
}

print.cox_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    if (!is.null(x$call)) {
        cat("Call:\n")
        dput(x$call)
        cat("\n")
    }
    b <- x$coefficients
    if (length(b)) {
        se <- sqrt(diag(vcov(x, complete = TRUE)))
        tab <- cbind(coef = b, "exp(coef)" = exp(b), "se(coef)" = se, z = b / se,
                     p = 2 * pnorm(-abs(b / se)))
        if (!is.null(x$robust_var))
            colnames(tab)[3L] <- "robust se"
        printCoefmat(tab, digits = digits, P.values = TRUE, has.Pvalue = TRUE,
                     signif.stars = FALSE, na.print = "NA", ...)
        print_notes(x)
        tests <- cox_tests(x)
        cat(sprintf("\nLikelihood-ratio test = %s on %d df, p = %s\n",
                    format(round(tests[1L, 1L], 2L)), as.integer(tests[1L, 2L]),
                    format.pval(tests[1L, 3L], digits = digits)))
    } else {
        cat(sprintf("Model without covariates: log partial likelihood = %s\n",
                    format(x$loglik[2L], digits = digits + 2L)))
    }
    cat(sprintf("n = %d, number of events = %d", x$n, as.integer(x$nevent)))
    if (!is.null(x$na.action))
        cat(sprintf(" (%s)", naprint(x$na.action)))
    cat("\n")
    invisible(x)
}

print_notes <- function(x)
{
    redundant <- setdiff(names(x$aliased)[x$aliased], x$uninformative)
    if (length(redundant))
        cat(sprintf("(%d %s not estimated, redundant with other covariates: %s)\n",
                    length(redundant), ngettext(length(redundant), "coefficient", "coefficients"),
                    paste(redundant, collapse = ", ")))
    if (length(x$uninformative))
        cat(sprintf("(%d %s not estimated, the data hold no information on %s beyond the other covariates: %s)\n",
                    length(x$uninformative),
                    ngettext(length(x$uninformative), "coefficient", "coefficients"),
                    ngettext(length(x$uninformative), "it", "them"),
                    paste(x$uninformative, collapse = ", ")))
    if (length(x$infinite))
        cat(sprintf("(drifting to infinity, estimate and standard error not meaningful: %s)\n",
                    paste(x$infinite, collapse = ", ")))
    if (!x$converged && x$control$maxiter > 0L)
        cat(sprintf("(the fit did not converge within %d iterations)\n", x$control$maxiter))
}

summary.cox_fit <- function(object, conf.level = 0.95, ...)
{
    if (!is.numeric(conf.level) || length(conf.level) != 1L ||
        !(conf.level > 0 && conf.level < 1))
        stop(gettextf("'conf.level' must be a single number between 0 and 1, not %s",
                      describe_value(conf.level)), call. = FALSE)
    b <- object$coefficients
    se <- sqrt(diag(vcov(object, complete = TRUE)))
    z <- b / se
    coefficients <- cbind(coef = b, "exp(coef)" = exp(b), "se(coef)" = se, z = z,
                          "Pr(>|z|)" = 2 * pnorm(-abs(z)))
    if (!is.null(object$robust_var)) {
        coefficients <- cbind(coefficients[, 1:3, drop = FALSE],
                              "robust se" = se, z = z, "Pr(>|z|)" = 2 * pnorm(-abs(z)))
        coefficients[, "se(coef)"] <- sqrt(diag(vcov(object, complete = TRUE, robust = FALSE)))
    }
    q <- qnorm((1 + conf.level) / 2)
    level <- format(conf.level, digits = 3)
    conf.int <- cbind(exp(b), exp(-b), exp(b - q * se), exp(b + q * se))
    dimnames(conf.int) <- list(names(b), c("exp(coef)", "exp(-coef)",
                                           paste("lower", sub("^0", "", level)),
                                           paste("upper", sub("^0", "", level))))
    tests <- cox_tests(object)
    rownames(tests) <- c("Likelihood ratio", "Wald", "Score")
    if (!is.null(object$robust_score))
        tests <- rbind(tests, "Robust score" = c(object$robust_score, tests[3L, 2L],
                                                 pchisq(object$robust_score, tests[3L, 2L],
                                                        lower.tail = FALSE)))
    cindex <- tryCatch(concordance(object), error = function(e) NULL)
    structure(list(call = object$call, n = object$n, nevent = object$nevent,
                   coefficients = coefficients, conf.int = conf.int, tests = tests,
                   loglik = object$loglik, iter = object$iter,
                   converged = object$converged, control = object$control,
                   aliased = object$aliased, uninformative = object$uninformative,
                   infinite = object$infinite,
                   ties = object$ties, na.action = object$na.action,
                   robust = !is.null(object$robust_var), concordance = cindex),
              class = "summary.cox_fit")
}

print.summary.cox_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    if (!is.null(x$call)) {
        cat("Call:\n")
        dput(x$call)
        cat("\n")
    }
    cat(sprintf("n = %d, number of events = %d", x$n, as.integer(x$nevent)))
    if (!is.null(x$na.action))
        cat(sprintf(" (%s)", naprint(x$na.action)))
    cat(sprintf("\nties: %s; iterations: %d\n\n", x$ties, x$iter))
    if (nrow(x$coefficients)) {
        printCoefmat(x$coefficients, digits = digits, P.values = TRUE, has.Pvalue = TRUE,
                     signif.stars = getOption("show.signif.stars"), na.print = "NA", ...)
        print_notes(x)
        cat("\n")
        print(x$conf.int, digits = digits)
        cat("\n")
    } else {
        cat("No covariates.\n\n")
    }
    cat(sprintf("Log partial likelihood: %s (initial %s)\n",
                format(x$loglik[2L], digits = digits + 3L),
                format(x$loglik[1L], digits = digits + 3L)))
    if (nrow(x$coefficients)) {
        labels <- c("Likelihood-ratio test", if (x$robust) "Robust Wald test" else "Wald test",
                    "Score (log-rank) test", "Robust score test")
        for (i in seq_len(nrow(x$tests)))
            cat(sprintf("%-22s= %s on %d df, p = %s\n", labels[i],
                        format(round(x$tests[i, 1L], 2L), nsmall = 2L),
                        as.integer(x$tests[i, 2L]),
                        format.pval(x$tests[i, 3L], digits = digits)))
    }
    if (!is.null(x$concordance))
        cat(sprintf("Concordance = %s (se = %s)\n", format(x$concordance$concordance, digits = digits),
                    format(x$concordance$std.err, digits = digits)))
    invisible(x)
}
