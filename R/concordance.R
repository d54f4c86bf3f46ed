concordance <- function(fit, newdata)
{
    if (!inherits(fit, "cox_fit"))
        stop(gettextf("'fit' must be a model made by cox_fit() or cox_fit_matrix(), not %s",
                      describe_value(fit)), call. = FALSE)
    by <- 1
    if (missing(newdata) || is.null(newdata)) {
        d <- cox_design(fit, intervals = TRUE)
        by <- d$weight_scale
        out <- native_concordance(d$time, d$status, d$strata, d$weights, d$lp, d$start)
    } else {
        nd <- concordance_data(fit, newdata)
        out <- native_concordance(nd$time, nd$status, nd$strata, rep.int(1, length(nd$time)),
                                  nd$lp, nd$start)
        out$dropped <- nd$dropped
    }
    if (!isTRUE(out$pairs) && !(out$counts[["comparable"]] > 0))
        stop("no pair of observations is comparable (a pair needs an event and, in the same stratum, an observation that outlives it), so the concordance is not defined",
             call. = FALSE)
    out$pairs <- NULL
    out$counts <- unscale_pair_counts(out$counts, by)
    out$call <- match.call()
    class(out) <- "cox_concordance"
    out
}

# The index and its standard error do not change when all weights are
# multiplied by one number, but the pair counts, sums of products of two
# weights, grow with its square: counted on the weights the fit divided by
# 'by', they are multiplied by by^2 and, where that leaves the range of
# double precision, reported as they come out with a warning.
unscale_pair_counts <- function(counts, by)
{
    if (by == 1)
        return(counts)
    mapped <- counts * by * by
    lost <- counts > 0 & !(is.finite(mapped) & mapped >= .Machine$double.xmin)
    if (any(lost))
        warning(gettextf("the weighted pair counts of the concordance are beyond the range of double precision on 'weights' of about %s (reported as %s); the concordance and its standard error are not affected",
                         format(signif(by, 2)),
                         if (all(is.finite(mapped))) "0" else "Inf"),
                call. = FALSE)
    mapped
}

print.cox_concordance <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    check_dots(..., .method_name = "print")
    cat(sprintf("Concordance = %s (se = %s)\n", format(x$concordance, digits = digits),
                format(x$std.err, digits = digits)))
    counts <- x$counts
    cat(sprintf("pairs: %s concordant, %s discordant, %s tied on the predictor\n",
                format(counts[["concordant"]]), format(counts[["discordant"]]),
                format(counts[["tied"]])))
    if (length(x$dropped) && x$dropped > 0L)
        cat(sprintf("(%d %s of 'newdata' with missing values left out)\n", x$dropped,
                    ngettext(x$dropped, "row", "rows")))
    invisible(x)
}

# Response, strata and linear predictor of new data for a formula fit.
concordance_data <- function(fit, newdata)
{
    if (is.null(fit$terms))
        stop("'newdata' is only possible for fits made by cox_fit(), which know how to find the response in it",
             call. = FALSE)
    if (!is.data.frame(newdata) && !is.list(newdata))
        stop(gettextf("'newdata' must be a data frame, not %s", describe_value(newdata)),
             call. = FALSE)
    mf <- model.frame(with_response_check(fit$terms), newdata, na.action = na.pass,
                      xlev = fit$xlevels)
    y <- model.response(mf)
    intervals <- is_interval_fit(fit)
    if (!is.matrix(y) || ncol(y) != if (intervals) 3L else 2L)
        stop(if (intervals) "'newdata' must contain the response (start, stop and status) of the model formula"
             else "'newdata' must contain the response (time and status) of the model formula",
             call. = FALSE)
    start <- NULL
    if (intervals) {
        start <- as.double(y[, 1L])
        y <- y[, -1L, drop = FALSE]
    }
    if (!is.numeric(y) && !is.logical(y))
        stop(gettextf("the response of 'newdata' must be numeric, not %s", class(y[1L])[1L]),
             call. = FALSE)
    labels <- if (intervals) interval_labels(formula(fit$terms), model.response(mf))[-1L]
              else response_labels(formula(fit$terms), y)
    lp <- predict(fit, newdata = newdata, type = "lp", na.action = na.pass)
    strata <- rep.int(1L, nrow(y))
    if (!is.null(strata_expression(fit))) {
        s <- eval(strata_expression(fit), newdata, environment(fit$terms))
        if (length(s) != nrow(y))
            stop(gettextf("the strata of 'newdata' must have one value per row (%d), not %d",
                          nrow(y), length(s)), call. = FALSE)
        strata <- as.integer(factor(s))
    }
    time <- as.double(y[, 1L])
    status <- as.integer(y[, 2L])
    ok <- !(is.na(time) | is.na(status) | is.na(lp) | is.na(strata))
    if (intervals)
        ok <- ok & !is.na(start)
    if (!any(ok))
        stop("'newdata' has no row without missing values", call. = FALSE)
    # the status is checked before it is made integer, which would turn a
    # 0.5 into 0
    checked <- tryCatch(check_response_values(time[ok], y[ok, 2L],
                                              list(time = labels[1L], status = labels[2L])),
                        error = function(e)
                            stop(paste("in 'newdata',", conditionMessage(e)), call. = FALSE))
    if (intervals)
        start <- tryCatch(check_interval_start(start[ok], checked$time,
                                               interval_labels(formula(fit$terms),
                                                               model.response(mf))[1L],
                                               labels[1L]),
                          error = function(e)
                              stop(paste("in 'newdata',", conditionMessage(e)), call. = FALSE))
    list(time = checked$time, status = checked$status, strata = strata[ok],
         lp = unname(lp[ok]), dropped = sum(!ok), start = start)
}

# Harrell's concordance with its infinitesimal-jackknife standard error.
#
# A pair is comparable when both rows are in the same stratum, one has an
# event and the other outlives it: a later time, or the same time censored.
# It is concordant when the row failing first has the larger predictor, and
# a tie on the predictor counts one half. Pairs weigh the product of the case
# weights. Rows are put in a sequence (stratum, time and censored-first, all
# descending, then the predictor rising) in which a row's partners come
# before it, except its tied events; those are counted separately.
concordance_index <- function(time, status, strata, weights, lp)
{
    n <- length(time)
    by_lp <- order(lp, method = "radix")
    sorted_lp <- lp[by_lp]
    rk <- integer(n)
    rk[by_lp] <- cumsum(c(TRUE, sorted_lp[-1L] != sorted_lp[-n]))
    seq_order <- order(strata, time, status, rk, decreasing = c(TRUE, TRUE, FALSE, FALSE),
                       method = "radix")
    st <- strata[seq_order]
    tm <- time[seq_order]
    ev <- status[seq_order]
    rk <- rk[seq_order]
    w <- weights[seq_order]
    we <- w * ev

    # u ranks the rows by stratum, then predictor, then backwards along the
    # sequence (a stable descending sort, reversed), so rows tied on the
    # predictor never count as lower than one another. Strata rise with u but
    # fall along the sequence, so no pair of rows from different strata is
    # ever counted below.
    by_u <- rev(order(st, rk, decreasing = TRUE, method = "radix"))
    u <- integer(n)
    u[by_u] <- seq_len(n) - 1L
    counts <- dominance_counts(u, w, we)

    stratum <- which(c(TRUE, st[-1L] != st[-n]))
    before <- group_before(w, stratum)
    after <- group_after(we, stratum)
    # later events with a larger predictor: all those of the stratum with a
    # larger u, less the earlier ones (the earlier events less the earlier
    # ones with a smaller u); rows tied on the predictor follow one another
    # in u, the later ones along the sequence first
    st_u <- st[by_u]
    rk_u <- rk[by_u]
    we_u <- we[by_u]
    new_st_u <- c(TRUE, st_u[-1L] != st_u[-n])
    larger <- tied_before <- tied_after <- numeric(n)
    larger[by_u] <- group_after(we_u, which(new_st_u))
    lower <- counts$lower
    higher <- larger - (group_before(we, stratum) - counts$lower_events)
    run <- which(new_st_u | c(TRUE, rk_u[-1L] != rk_u[-n]))
    if (length(run) < n) {
        tied_before[by_u] <- group_after(w[by_u], run)
        tied_after[by_u] <- group_before(we_u, run)
    }

    # Events tied in time are no pair: take out what the passes above counted
    # among them. Within such a block the predictor rises along the sequence.
    evi <- which(ev == 1L)
    if (length(evi)) {
        m <- length(evi)
        stb <- st[evi]
        tmb <- tm[evi]
        rkb <- rk[evi]
        block <- c(TRUE, stb[-1L] != stb[-m] | tmb[-1L] != tmb[-m])
        krun <- block | c(TRUE, rkb[-1L] != rkb[-m])
        wb <- w[evi]
        b_before <- group_before(wb, which(block))
        b_after <- group_after(wb, which(block))
        starts <- which(krun)
        len <- diff(c(starts, m + 1L))
        lower_mates <- rep.int(b_before[starts], len)
        higher_mates <- rep.int(b_after[c(starts[-1L] - 1L, m)], len)
        lower[evi] <- lower[evi] - lower_mates
        higher[evi] <- higher[evi] - higher_mates
        tied_before[evi] <- tied_before[evi] - (b_before - lower_mates)
        tied_after[evi] <- tied_after[evi] - (b_after - higher_mates)
        before[evi] <- before[evi] - b_before
        after[evi] <- after[evi] - b_after
    }

    concordant <- sum(we * lower)
    tied <- sum(we * tied_before)
    comparable <- sum(we * before)
    cindex <- (concordant + tied / 2) / comparable
    num_i <- ev * (lower + tied_before / 2) + higher + tied_after / 2
    den_i <- ev * before + after
    influence <- w * (num_i - cindex * den_i) / comparable
    list(concordance = cindex, std.err = sqrt(sum(influence^2)),
         counts = c(concordant = concordant, discordant = comparable - concordant - tied,
                    tied = tied, comparable = comparable),
         n = n)
}

# Exclusive sums of v over the earlier rows of each group, and over the later
# rows; 'first' holds the first row of every (contiguous) group.
group_before <- function(v, first)
{
    n <- length(v)
    cs <- cumsum(v)
    base <- rep.int(c(0, cs)[first], diff(c(first, n + 1L)))
    c(0, cs[-n]) - base
}

group_after <- function(v, first)
{
    n <- length(v)
    cs <- cumsum(v)
    cs[rep.int(c(first[-1L] - 1L, n), diff(c(first, n + 1L)))] - cs
}

# For every position i of a sequence whose keys u are a permutation of
# 0..n-1: the sums of w and of we over the earlier positions with a smaller
# key.
#
# The keys are split bit by bit from the top. The sequence is padded with
# weightless keys to a power of two, N. At the level of groups of g keys the
# sequence is arranged in groups of equal key prefix, in key-prefix order and
# in sequence order within a group, so the group of prefix G fills positions
# G g + 1 to (G + 1) g, and holds g / 2 keys of each half. A pair first
# differs at one level, where the lower-half member precedes the upper-half
# member within their group or not: one cumulative sum counts all such pairs
# at once. A stable split of every group by halves (each holds exactly half
# of either) gives the arrangement of the next level. Groups of 16 keys compare their slots pairwise instead.
# Each level is O(n), so the whole is O(n log n). With whole-number weights
# small enough, both sums travel packed in one number, w + we * 2^26, exactly.
dominance_counts <- function(u, w, we)
{
    n <- length(u)
    base <- 2^26
    packed <- all(w == round(w)) && all(we == round(we)) && all(w >= 0) && all(we >= 0) &&
        sum(w) < base && sum(we) * base < 2^52
    if (packed) {
        acc <- dominance_pass(u, list(w + we * base))[[1L]]
        high <- floor(acc / base)
        return(list(lower = acc - high * base, lower_events = high))
    }
    acc <- dominance_pass(u, list(w, we))
    list(lower = acc[[1L]], lower_events = acc[[2L]])
}

dominance_pass <- function(u, weights, leaf = 16L)
{
    n <- length(u)
    N <- as.integer(2^max(1L, ceiling(log2(n))))
    pad <- N - n
    rel <- c(u, seq_len(pad) + (n - 1L))
    weights <- lapply(weights, function(v) c(v, numeric(pad)))
    acc <- lapply(weights, function(v) numeric(N))
    g <- N
    while (g > leaf) {
        # rel is the key less its group's first key; src lists, for each
        # position of the next arrangement, where its row is now
        half <- g %/% 2L
        ngroup <- N %/% g
        lower <- rel < half
        upper <- !lower
        src <- rbind(matrix(which(lower), half), matrix(which(upper), half))
        rel <- bitwAnd(rel, half - 1L)[src]
        ends <- seq.int(g, N, by = g)
        for (i in seq_along(weights)) {
            # lower-half weights, less the previous group's total at each
            # group's first row, so the running sum restarts per group
            v <- weights[[i]] * lower
            if (ngroup > 1L) {
                tot <- colSums(matrix(v, g))
                v[ends[-ngroup] + 1L] <- v[ends[-ngroup] + 1L] - tot[-ngroup]
            }
            acc[[i]] <- (acc[[i]] + upper * cumsum(v))[src]
            weights[[i]] <- weights[[i]][src]
        }
        g <- half
    }
    # one row per group, one column per slot: every slot against the earlier
    R <- t(matrix(rel, g))
    for (i in seq_along(weights)) {
        W <- t(matrix(weights[[i]], g))
        A <- t(matrix(acc[[i]], g))
        for (s in seq_len(g - 1L) + 1L) {
            earlier <- seq_len(s - 1L)
            A[, s] <- A[, s] +
                rowSums(W[, earlier, drop = FALSE] * (R[, earlier, drop = FALSE] < R[, s]))
        }
        acc[[i]] <- t(A)
    }
    # the key of each position, to return the sums in the caller's order
    m <- N %/% g
    key <- rel + rep.int(seq.int(0L, by = g, length.out = m), rep.int(g, m))
    lapply(acc, function(a) {
        out <- numeric(N)
        out[key + 1L] <- a
        out[u + 1L]
    })
}
