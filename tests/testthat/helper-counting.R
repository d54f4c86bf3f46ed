# Log partial likelihood, score and information of (start, stop] rows from
# the companion routine at beta, with no iteration and no scaling: the
# routine's own sorting is bypassed, so this also checks the layout the R
# side builds.
native_interval <- function(beta, x, start, stop, status, strata = NULL, weights = NULL,
                            offset = NULL, ties = "efron")
{
    n <- length(stop)
    x <- as.matrix(x)
    storage.mode(x) <- "double"
    codes <- if (is.null(strata)) rep(1L, n) else as.integer(factor(strata))
    ord <- order(codes, stop, method = "radix")
    sc <- codes[ord]
    marks <- c(as.integer(sc[-1L] != sc[-n]), 1L)
    by_start <- order(sc, start[ord], method = "radix") - 1L
    w <- if (is.null(weights)) rep(1, n) else weights[ord]
    off <- if (is.null(offset)) numeric(n) else offset[ord]
    raw <- .Call(Noralix:::C_interval_fit, 0L, as.double(start[ord]), as.double(stop[ord]),
                 as.integer(status[ord]), x, ord, as.double(off), as.double(w), marks,
                 by_start, if (ties == "efron") 1L else 0L, 1e-9, 1e-12, as.double(beta), 0L)
    p <- ncol(x)
    list(loglik = raw$loglik[1L], score = raw$u,
         info = solve(matrix(raw$imat, p, p)))
}

relative_error <- function(a, b) max(abs(a - b)) / max(abs(b), .Machine$double.xmin)

# (start, stop] fits as inputs of the sweep over every exported function
# (helper-trust-interface.R): each call gives finite values, warns, or
# refuses with an error.
trust_sweep_inputs_counting <- function()
{
    pw <- cox_split(rossi, cut = c(10, 20, 30, 40), time = "week", event = "arrest",
                    id = "id")
    late <- transform(rossi, entry = pmin(week - 1, (seq_len(432) %% 7)))
    list(
        "split at four weeks, clustered" = function()
            cox_fit(cbind(start, week, arrest) ~ fin + age + prio, data = pw, cluster = id),
        "delayed entry, weighted, Breslow" = function()
            cox_fit(cbind(entry, week, arrest) ~ age + prio, data = late,
                    weights = rep(c(0.5, 2), 216), ties = "breslow")
    )
}
