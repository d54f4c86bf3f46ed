logrank_test <- function(formula, data, subset, na.action, strata, weights, rho = 0,
                         gamma = 0)
{
    call <- match.call()
    for (arg in c("rho", "gamma")) {
        v <- get(arg)
        if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v < 0)
            stop(gettextf("'%s' must be a single non-negative number, not %s", arg,
                          describe_value(v)), call. = FALSE)
    }
    g <- group_frame(match.call(expand.dots = FALSE), formula, parent.frame(),
                     c("subset", "weights", "na.action", "strata"))
    ng <- nlevels(g$group)
    if (ng < 2L)
        stop(gettextf("the right-hand side of 'formula' must give at least two groups to compare, not %d",
                      ng), call. = FALSE)
    # indicator columns with every risk score 1: the curve pieces then hold
    # each group's numbers at risk and of events at every event time of
    # every stratum
    x <- matrix(0, length(g$time), ng, dimnames = list(NULL, levels(g$group)))
    x[cbind(seq_along(g$time), as.integer(g$group))] <- 1
    pieces <- curve_sums(risk_set_design(g$time, g$status, g$strata, g$weights, x, g$start),
                         matrix(0, ng, ng), totals = TRUE)
    # the sums run on the weights divided by the power of two the pieces
    # used, so that products of weights stay in range, and are mapped back
    by <- pieces$weight_scale
    n <- pieces$wt.risk / by
    d <- pieces$wt.event / by
    events <- pieces$column.event / by
    share <- pieces$column.risk / by / n
    wt <- logrank_weights(pieces, rho, gamma)

    observed <- colSums(events) * by
    expected <- colSums(d * share) * by
    u <- colSums(wt * (events - d * share))
    # hypergeometric variance of each time's table: d (n - d) / (n - 1)
    # spread over the groups as a multinomial with the shares at risk
    # on the caller's weights n - 1, on the rescaled ones n - 1 / by
    f <- wt^2 * ifelse(n * by > 1, d * (n - d) / (n - 1 / by), 0)
    v <- diag(colSums(f * share), ng) - crossprod(share, f * share)
    dimnames(v) <- list(levels(g$group), levels(g$group))
    test <- quadratic_test(u, v)
    u <- u * by
    v <- v * by
    test$chisq <- test$chisq * by

    table <- data.frame(n = tabulate(g$group, ng),
                        observed = unname(observed), expected = unname(expected),
                        row.names = levels(g$group))
    # squares of weighted counts, formed on the rescaled weights
    table[["(O-E)^2/E"]] <- by * ((table$observed - table$expected) / by)^2 /
        (table$expected / by)
    table[["(O-E)^2/V"]] <- ifelse(diag(v) > 0, by * unname((u / by)^2 / (diag(v) / by)),
                                   NA_real_)
    if (test$df == 0L)
        warning(gettextf("the groups' numbers at risk have no variance at any event time (%s), so there is nothing to test: the chi-square is 0 on 0 degrees of freedom",
                         if (is.null(g$weights)) "each risk set has a single member or holds a single group"
                         else "the weighted numbers at risk are at most 1; 'weights' are case weights"),
                call. = FALSE)
    structure(list(table = table, score = u, var = v, chisq = test$chisq, df = test$df,
                   p.value = pchisq(test$chisq, test$df, lower.tail = FALSE),
                   rho = rho, gamma = gamma, nstrata = max(nlevels(g$strata), 1L),
                   intervals = !is.null(g$start),
                   variables = g$variables, na.action = g$na.action, call = call),
              class = "logrank_test")
}

# Weights of the Fleming-Harrington family, S(t-)^rho (1 - S(t-))^gamma, with
# S the Kaplan-Meier estimate of the pooled data of each stratum just before
# the event time; 1 everywhere for the log-rank test itself. On (start,
# stop] rows S is the estimate over those risk sets; across a time when
# nobody is at risk it is a product of conditional pieces rather than a
# survival probability, which still gives valid weights, as they depend only
# on what happened before each time.
logrank_weights <- function(pieces, rho, gamma)
{
    m <- length(pieces$time)
    if (rho == 0 && gamma == 0)
        return(rep.int(1, m))
    step <- 1 - pieces$wt.event / pieces$wt.risk
    left <- numeric(m)
    for (s in seq_len(nrow(pieces$stratum_events))) {
        r <- pieces$stratum_events[s, ]
        if (r[2L] < r[1L])
            next
        i <- seq.int(r[1L], r[2L])
        left[i] <- c(1, cumprod(step[i])[-length(i)])
    }
    left^rho * (1 - left)^gamma
}

# u' V^- u with the generalised inverse from the eigenvalues of V above a
# relative tolerance, and their number as degrees of freedom: the group
# totals always make V singular once.
quadratic_test <- function(u, v)
{
    e <- eigen(v, symmetric = TRUE)
    keep <- e$values > max(e$values, 0) * 1e-10
    if (!any(keep))
        return(list(chisq = 0, df = 0L))
    proj <- drop(crossprod(e$vectors[, keep, drop = FALSE], u))
    list(chisq = sum(proj^2 / e$values[keep]), df = sum(keep))
}

print.logrank_test <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    if (!is.null(x$call)) {
        cat("Call:\n")
        print(x$call)
        cat("\n")
    }
    what <- if (x$rho == 0 && x$gamma == 0) "Log-rank test"
            else sprintf("Weighted log-rank test (rho = %g, gamma = %g)", x$rho, x$gamma)
    cat(what)
    if (isTRUE(x$intervals))
        cat(" over (start, stop] rows")
    if (x$nstrata > 1L)
        cat(sprintf(", stratified (%d strata)", x$nstrata))
    cat("\n")
    if (!is.null(x$na.action))
        cat(naprint(x$na.action), "\n")
    cat("\n")
    print(x$table, digits = digits)
    cat(sprintf("\nChisq = %s on %d degree%s of freedom, p = %s\n",
                format(round(x$chisq, digits)), x$df, if (x$df == 1L) "" else "s",
                format.pval(x$p.value, digits = digits)))
    invisible(x)
}

as.data.frame.logrank_test <- function(x, row.names = NULL, optional = FALSE, ...)
{
    out <- data.frame(group = rownames(x$table), x$table, check.names = FALSE,
                      row.names = row.names)
    out
}
