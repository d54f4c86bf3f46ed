# Log partial likelihood, score and information of (start, stop] rows over
# explicit risk sets: at each event time t, the rows with start < t <= stop
# of the stratum, formed anew for every time.
brute_interval <- function(beta, x, start, stop, status, strata = NULL, weights = NULL,
                           offset = NULL, ties = "efron")
{
    n <- length(stop)
    x <- as.matrix(x)
    p <- ncol(x)
    if (is.null(strata)) strata <- rep(1L, n)
    if (is.null(weights)) weights <- rep(1, n)
    if (is.null(offset)) offset <- rep(0, n)
    eta <- offset + if (p) drop(x %*% beta) else 0
    loglik <- 0
    score <- numeric(p)
    info <- matrix(0, p, p)
    for (s in unique(strata)) {
        in_s <- strata == s
        for (t in sort(unique(stop[in_s & status == 1]))) {
            dead <- which(in_s & stop == t & status == 1)
            risk_rows <- which(in_s & start < t & stop >= t)
            r <- weights[risk_rows] * exp(eta[risk_rows])
            rd <- weights[dead] * exp(eta[dead])
            s0 <- sum(r)
            s1 <- colSums(r * x[risk_rows, , drop = FALSE])
            s2 <- crossprod(x[risk_rows, , drop = FALSE] * r, x[risk_rows, , drop = FALSE])
            d0 <- sum(rd)
            d1 <- colSums(rd * x[dead, , drop = FALSE])
            d2 <- crossprod(x[dead, , drop = FALSE] * rd, x[dead, , drop = FALSE])
            loglik <- loglik + sum(weights[dead] * eta[dead])
            score <- score + colSums(weights[dead] * x[dead, , drop = FALSE])
            d <- length(dead)
            steps <- if (ties == "breslow") 0 else (seq_len(d) - 1) / d
            wt <- if (ties == "breslow") sum(weights[dead]) else sum(weights[dead]) / d
            for (f in steps) {
                den <- s0 - f * d0
                xbar <- (s1 - f * d1) / den
                loglik <- loglik - wt * log(den)
                score <- score - wt * xbar
                info <- info + wt * ((s2 - f * d2) / den - tcrossprod(xbar))
            }
        }
    }
    list(loglik = loglik, score = score, info = info)
}

# The same three quantities from the companion routine at beta, with no
# iteration and no scaling: the routine's own sorting is bypassed, so this
# also checks the layout the R side builds.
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

# Two to four rows per subject with gaps between them, delayed entry, a
# covariate that changes from row to row, ties on a coarse time grid, two
# strata, weights and an offset.
make_intervals <- function(seed = 5, subjects = 40)
{
    set.seed(seed)
    rows <- lapply(seq_len(subjects), function(i) {
        k <- sample(2:4, 1)
        entry <- sample(0:3, 1)
        ends <- entry + cumsum(sample(1:4, k, TRUE))
        starts <- c(entry, head(ends, -1) + sample(0:1, k - 1, TRUE))
        keep <- starts < ends
        data.frame(id = i, start = starts[keep], stop = ends[keep],
                   status = c(rep(0L, sum(keep) - 1L), rbinom(1, 1, 0.7)),
                   a = rnorm(sum(keep)), b = rep(runif(1), sum(keep)),
                   s = rep(sample(1:2, 1), sum(keep)), w = rep(runif(1, 0.5, 2), sum(keep)),
                   off = rnorm(sum(keep), sd = 0.2))
    })
    d <- do.call(rbind, rows)
    # a few events inside a subject's history too, as for recurrent events
    inner <- sample(which(d$status == 0), 8)
    d$status[inner] <- 1L
    d
}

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
