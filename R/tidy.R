# tidy(), glance() and augment() give plain data frames with the column
# names that readers of tidy model output expect: one row per coefficient
# (tidy), one row per model (glance), one row per observation (augment).

tidy.cox_fit <- function(x, conf.int = FALSE, conf.level = 0.95, exponentiate = FALSE, ...)
{
    check_flag(conf.int, "conf.int")
    check_flag(exponentiate, "exponentiate")
    check_level(conf.level)
    b <- x$coefficients
    se <- sqrt(diag(vcov(x, complete = TRUE)))
    out <- data.frame(term = names(b), estimate = unname(b), std.error = unname(se),
                      statistic = unname(b / se), p.value = unname(2 * pnorm(-abs(b / se))),
                      stringsAsFactors = FALSE)
    if (conf.int) {
        ci <- confint(x, level = conf.level)
        out$conf.low <- unname(ci[, 1L])
        out$conf.high <- unname(ci[, 2L])
    }
    if (exponentiate) {
        out$estimate <- exp(out$estimate)
        if (conf.int) {
            out$conf.low <- exp(out$conf.low)
            out$conf.high <- exp(out$conf.high)
        }
    }
    out
}

# The Wald test uses the robust variance when the fit has one, as print()
# and summary() do; the robust score test is NA without it.
glance.cox_fit <- function(x, ...)
{
    tests <- cox_tests(x)
    robust <- if (is.null(x$robust_score)) NA_real_ else x$robust_score
    k <- sum(!is.na(x$coefficients))
    cindex <- tryCatch(concordance(x), error = function(e) NULL)
    ll <- logLik(x)
    data.frame(n = x$n, nevent = x$nevent,
               statistic.log = tests[1L, 1L], p.value.log = tests[1L, 3L],
               statistic.sc = tests[3L, 1L], p.value.sc = tests[3L, 3L],
               statistic.wald = tests[2L, 1L], p.value.wald = tests[2L, 3L],
               statistic.robust = robust,
               p.value.robust = if (k == 0L) NA_real_ else pchisq(robust, k, lower.tail = FALSE),
               df = k,
               concordance = if (is.null(cindex)) NA_real_ else cindex$concordance,
               std.error.concordance = if (is.null(cindex)) NA_real_ else cindex$std.err,
               logLik = as.numeric(ll), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
               nobs = nobs(x), converged = x$converged, row.names = NULL)
}

# Without newdata the rows are those of 'data' (the model frame by default);
# rows that the fit's na.action left out get NA.
augment.cox_fit <- function(x, data = NULL, newdata = NULL,
                            type.predict = c("lp", "risk", "expected", "survival"),
                            type.residuals = c("martingale", "deviance"), se_fit = FALSE, ...)
{
    type.predict <- match_choice(type.predict, eval(formals()$type.predict), "type.predict")
    type.residuals <- match_choice(type.residuals, eval(formals()$type.residuals),
                                   "type.residuals")
    check_flag(se_fit, "se_fit")
    if (!is.null(newdata)) {
        if (!is.data.frame(newdata))
            stop(gettextf("'newdata' must be a data frame, not %s", describe_value(newdata)),
                 call. = FALSE)
        p <- predict(x, newdata = newdata, type = type.predict, se.fit = se_fit)
        return(add_augment_columns(newdata, p, NULL, se_fit))
    }
    if (is.null(data))
        data <- if (is.null(x$terms)) as.data.frame(model.matrix(x))
                else response_columns(model.frame(x))
    if (!is.data.frame(data))
        stop(gettextf("'data' must be a data frame, not %s", describe_value(data)),
             call. = FALSE)
    p <- predict(x, type = type.predict, se.fit = se_fit)
    r <- residuals(x, type = type.residuals)
    omitted <- x$na.action
    if (nrow(data) != x$n && nrow(data) != x$n + length(omitted))
        stop(gettextf("'data' must have the %d rows of the fit%s, not %d", x$n,
                      if (is.null(omitted)) ""
                      else sprintf(" or those and the %d it left out", length(omitted)),
                      nrow(data)), call. = FALSE)
    # with na.exclude the predictions and residuals come padded already
    pad <- function(v) {
        v <- unname(v)
        if (length(v) == nrow(data))
            return(v)
        if (length(v) > nrow(data))
            return(v[-omitted])
        exclude <- omitted
        class(exclude) <- "exclude"
        napredict(exclude, v)
    }
    p <- if (se_fit) lapply(p, pad) else pad(p)
    add_augment_columns(data, p, pad(r), se_fit)
}

# The response of a model frame is one matrix column, which a data frame
# shows as "cbind(week, arrest).week": it becomes a column per part, named
# as in the caller's data when cbind() named them (and those names are free),
# else .time and .status (.start, .stop and .status for intervals).
response_columns <- function(mf)
{
    which <- attr(attr(mf, "terms"), "response")
    if (!isTRUE(which > 0L) || !is.matrix(mf[[which]]))
        return(mf)
    y <- mf[[which]]
    own <- colnames(y)
    rest <- names(mf)[-which]
    usable <- !is.null(own) && all(nzchar(own)) && identical(make.names(own), own) &&
        !anyDuplicated(own) && !any(own %in% rest)
    parts <- if (usable) own
             else if (ncol(y) == 3L) c(".start", ".stop", ".status")
             else c(".time", ".status")
    columns <- setNames(lapply(seq_len(ncol(y)), function(j) unname(y[, j])), parts)
    out <- c(columns, as.list(mf[-which]))
    attributes(out) <- NULL
    names(out) <- c(parts, rest)
    as.data.frame(structure(out, class = "data.frame", row.names = attr(mf, "row.names")),
                  optional = TRUE)
}

add_augment_columns <- function(data, p, resid, se_fit)
{
    out <- data
    if (se_fit) {
        out$.fitted <- unname(p$fit)
        out$.se.fit <- unname(p$se.fit)
    } else {
        out$.fitted <- unname(p)
    }
    if (!is.null(resid))
        out$.resid <- unname(resid)
    out
}

tidy.cox_survival <- function(x, ...)
{
    tab <- x$table
    out <- data.frame(curve = tab$curve, stringsAsFactors = FALSE)
    if (!is.null(tab$strata))
        out$strata <- tab$strata
    out$time <- tab$time
    out$n.risk <- tab$n.risk
    out$n.event <- tab$n.event
    out$estimate <- tab$surv
    out$std.error <- if (is.null(tab$se.surv)) NA_real_ else tab$se.surv
    out$conf.low <- if (is.null(tab$lower)) NA_real_ else tab$lower
    out$conf.high <- if (is.null(tab$upper)) NA_real_ else tab$upper
    out
}

# One row per curve: a set of curves has no single summary.
glance.cox_survival <- function(x, ...)
{
    info <- x$curves
    if (!is.null(x$times))
        info <- survival_table(x$pieces, x$profiles, NULL, x$conf.int, x$conf.type)$curves
    data.frame(curve = info$curve, n = info$n, nevent = info$events, median = info$median,
               conf.low = info$median.lower, conf.high = info$median.upper,
               stringsAsFactors = FALSE)
}

tidy.cox_ph_test <- function(x, ...)
{
    tab <- x$table[rownames(x$table) != "GLOBAL", , drop = FALSE]
    data.frame(term = rownames(tab), statistic = unname(tab[, "chisq"]),
               df = unname(tab[, "df"]), p.value = unname(tab[, "p"]),
               stringsAsFactors = FALSE)
}

# With a single coefficient its own test is the global one.
glance.cox_ph_test <- function(x, ...)
{
    tab <- x$table
    row <- if ("GLOBAL" %in% rownames(tab)) "GLOBAL" else rownames(tab)[1L]
    data.frame(statistic = tab[row, "chisq"], df = tab[row, "df"], p.value = tab[row, "p"],
               transform = x$transform, stringsAsFactors = FALSE)
}

tidy.cox_concordance <- function(x, conf.int = FALSE, conf.level = 0.95, ...)
{
    check_flag(conf.int, "conf.int")
    out <- data.frame(estimate = x$concordance, std.error = x$std.err)
    if (conf.int) {
        z <- qnorm((1 + check_level(conf.level)) / 2)
        out$conf.low <- x$concordance - z * x$std.err
        out$conf.high <- x$concordance + z * x$std.err
    }
    out
}

glance.cox_concordance <- function(x, ...)
{
    counts <- x$counts
    data.frame(concordance = x$concordance, std.error = x$std.err,
               concordant = counts[["concordant"]], discordant = counts[["discordant"]],
               tied = counts[["tied"]], comparable = counts[["comparable"]], n = x$n)
}
