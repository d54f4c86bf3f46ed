coef.cox_fit <- function(object, complete = TRUE, ...)
{
    check_dots(..., .method_name = "coef")
    check_flag(complete, "complete")
    b <- object$coefficients
    if (complete) b else b[!is.na(b)]
}

# With complete = TRUE the aliased coefficients get rows and columns of NA,
# as for lm. A robust variance, when the fit has one, is the default.
vcov.cox_fit <- function(object, complete = TRUE, robust = !is.null(object$robust_var), ...)
{
    check_dots(..., .method_name = "vcov")
    check_fit_object(object)
    check_flag(complete, "complete")
    check_flag(robust, "robust")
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
    check_dots(..., .method_name = "confint")
    b <- object$coefficients
    se <- sqrt(diag(vcov(object, complete = TRUE)))
    nm <- names(b)
    if (missing(parm))
        parm <- nm
    else if (is.numeric(parm))
        parm <- nm[parm]
    if (anyNA(parm) || !all(parm %in% nm))
        stop("'parm' must name coefficients of the fit or give their positions", call. = FALSE)
    check_level(level, "level")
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
    check_dots(..., .method_name = "logLik")
    structure(object$loglik[2L], df = sum(!is.na(object$coefficients)),
              nobs = object$nevent, class = "logLik")
}

# step() asks for use.fallback; the number of events needs no fallback.
nobs.cox_fit <- function(object, use.fallback = FALSE, ...)
{
    check_dots(..., .method_name = "nobs")
    object$nevent
}

cox_tests <- function(object, robust = !is.null(object$robust_var))
{
    k <- sum(!is.na(object$coefficients))
    b <- object$coefficients[!is.na(object$coefficients)]
    v <- vcov(object, complete = FALSE, robust = robust)
    lr <- 2 * (object$loglik[2L] - object$loglik[1L])
    wald <- if (k == 0L) 0
            else tryCatch(drop(crossprod(b, solve(v, b))), error = function(e) NA_real_)
    stat <- c(lr, wald, object$score)
    cbind(statistic = stat, df = k,
          p = if (k == 0L) NA_real_ else pchisq(stat, k, lower.tail = FALSE))
}

print.cox_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    check_print_dots(...)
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
        if (!is.null(x$robust_var))
            cat(robust_label(x), "\n", sep = "")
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
        cat(sprintf("(drifting to infinity, estimate and standard error not meaningful, no interval: %s)\n",
                    paste(x$infinite, collapse = ", ")))
    if (!x$converged && x$control$maxiter > 0L)
        cat(sprintf("(the fit did not converge within %d iterations)\n", x$control$maxiter))
}

# 'robust' chooses the variance of the tables: the robust one by default
# when the fit has it.
summary.cox_fit <- function(object, conf.level = 0.95, robust = !is.null(object$robust_var),
                            ...)
{
    check_dots(..., .method_name = "summary")
    check_level(conf.level, "conf.level")
    b <- object$coefficients
    se <- sqrt(diag(vcov(object, complete = TRUE, robust = robust)))
    z <- b / se
    coefficients <- cbind(coef = b, "exp(coef)" = exp(b), "se(coef)" = se, z = z,
                          "Pr(>|z|)" = 2 * pnorm(-abs(z)))
    if (robust) {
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
    # the Wald interval of a drifting coefficient is an artefact of its
    # standard error, and reads as a real 0 to Inf
    conf.int[names(b) %in% object$infinite, 3:4] <- NA
    tests <- cox_tests(object, robust)
    rownames(tests) <- c("Likelihood ratio", "Wald", "Score")
    if (robust && !is.null(object$robust_score))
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
                   robust = robust, clustering = robust_label(object),
                   concordance = cindex),
              class = "summary.cox_fit")
}

print.summary.cox_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    check_print_dots(...)
    if (!is.null(x$call)) {
        cat("Call:\n")
        dput(x$call)
        cat("\n")
    }
    cat(sprintf("n = %d, number of events = %d", x$n, as.integer(x$nevent)))
    if (!is.null(x$na.action))
        cat(sprintf(" (%s)", naprint(x$na.action)))
    cat(sprintf("\nties: %s; iterations: %d\n", x$ties, x$iter))
    if (x$robust)
        cat(x$clustering, "\n", sep = "")
    cat("\n")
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

# How the robust variance of a fit was formed, for print and summary.
robust_label <- function(object)
{
    if (is.null(object$robust_var))
        return(NULL)
    if (is.null(object$cluster))
        "robust variance (every observation its own cluster)"
    else sprintf("robust variance, clustered on %s", cluster_name(object))
}

# match.arg() for a named argument: its own message says only "'arg'".
# 'choices' are the formal's default, whose first element is the default.
match_choice <- function(value, choices, name)
{
    if (identical(value, choices))
        return(choices[1L])
    hit <- if (is.character(value) && length(value) == 1L && !is.na(value))
               pmatch(value, choices) else NA_integer_
    if (is.na(hit))
        stop(gettextf("'%s' must be one of %s, not %s", name,
                      paste0("\"", choices, "\"", collapse = ", "), describe_value(value)),
             call. = FALSE)
    choices[hit]
}

# What the clusters were given as: the 'cluster' argument or the variable of
# a cluster() term.
cluster_name <- function(object)
{
    term <- object$specials$cluster
    if (!is.null(object$call$cluster)) deparse1(object$call$cluster)
    else if (is.call(term) && length(term) == 2L) deparse1(term[[2L]])
    else "the given clusters"
}

# Methods take '...' because their generics do. An argument that lands there
# unused is a misspelling or a request the method cannot meet; ignoring it
# would answer another question than the one asked.
check_dots <- function(..., .method_name)
{
    if (...length() == 0L)
        return(invisible())
    exprs <- as.list(substitute(list(...)))[-1L]
    nm <- names(exprs)
    if (is.null(nm))
        nm <- character(length(exprs))
    # a value handed on by do.call() deparses in full; a name says enough
    shown <- vapply(exprs, function(e) {
        text <- deparse1(e)
        if (nchar(text) > 40L) "..." else text
    }, character(1))
    named <- nzchar(nm)
    shown[named] <- ifelse(shown[named] == "...", nm[named],
                           paste(nm[named], "=", shown[named]))
    stop(gettextf("%s() of a Cox fit does not use %s %s", .method_name,
                  ngettext(length(shown), "the argument", "the arguments"),
                  paste(shown, collapse = ", ")), call. = FALSE)
}

# The print methods hand '...' on to printCoefmat(), so only its arguments
# (and those of print.default(), which it passes on) are used.
check_print_dots <- function(...)
{
    if (...length() == 0L)
        return(invisible())
    known <- setdiff(union(names(formals(printCoefmat)), names(formals(print.default))),
                     c("...", "x"))
    nm <- names(list(...))
    if (is.null(nm))
        nm <- character(...length())
    unused <- !nzchar(nm) | !nm %in% known
    if (any(unused))
        do.call(check_dots, c(list(...)[unused], list(.method_name = "print")))
}

# A fit whose parts no longer agree (edited by hand, or saved by another
# version) would give plausible numbers from the wrong pieces; the methods
# that compute with it stop here instead.
check_fit_object <- function(object, name = "object")
{
    bad <- function(what)
        stop(gettextf("'%s' is not a valid Cox fit: %s", name, what), call. = FALSE)
    b <- object$coefficients
    if (!is.numeric(b) || (length(b) && is.null(names(b))))
        bad("its coefficients must be a named numeric vector")
    p <- length(b)
    k <- sum(!is.na(b))
    for (part in c("var", "robust_var")) {
        v <- object[[part]]
        if (part == "robust_var" && is.null(v))
            next
        if (!is.matrix(v) || !is.numeric(v) || !identical(dim(v), c(k, k)))
            bad(gettextf("'%s' must be a %d x %d matrix for its %d estimated %s, not %s",
                         part, k, k, k, ngettext(k, "coefficient", "coefficients"),
                         if (is.matrix(v)) paste(dim(v), collapse = " x ")
                         else describe_value(v)))
    }
    if (!is.numeric(object$means) || length(object$means) != p)
        bad(gettextf("'means' must have one value per coefficient (%d), not %d", p,
                     length(object$means)))
    if (!is.character(object$ties) || length(object$ties) != 1L ||
        !object$ties %in% c("efron", "breslow"))
        bad(gettextf("'ties' must be \"efron\" or \"breslow\", not %s",
                     describe_value(object$ties)))
    invisible(object)
}
