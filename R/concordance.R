concordance <- function(fit, newdata)
{
    if (!inherits(fit, "cox_fit"))
        stop(gettextf("'fit' must be a model made by cox_fit() or cox_fit_matrix(), not %s",
                      describe_value(fit)), call. = FALSE)
    if (missing(newdata) || is.null(newdata)) {
        d <- cox_design(fit)
        out <- concordance_index(d$time, d$status, d$strata, d$weights, d$lp)
    } else {
        nd <- concordance_data(fit, newdata)
        out <- concordance_index(nd$time, nd$status, nd$strata, rep.int(1, length(nd$time)),
                                 nd$lp)
    }
    out$call <- match.call()
    class(out) <- "cox_concordance"
    out
}

print.cox_concordance <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    cat(sprintf("Concordance = %s (se = %s)\n", format(x$concordance, digits = digits),
                format(x$std.err, digits = digits)))
    counts <- x$counts
    cat(sprintf("pairs: %s concordant, %s discordant, %s tied on the predictor\n",
                format(counts[["concordant"]]), format(counts[["discordant"]]),
                format(counts[["tied"]])))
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
    mf <- model.frame(fit$terms, newdata, na.action = na.pass, xlev = fit$xlevels)
    y <- model.response(mf)
    if (!is.matrix(y) || ncol(y) != 2L)
        stop("'newdata' must contain the response (time and status) of the model formula",
             call. = FALSE)
    lp <- predict(fit, newdata = newdata, type = "lp", na.action = na.pass)
    strata <- rep.int(1L, nrow(y))
    if (!is.null(fit$call$strata)) {
        s <- eval(fit$call$strata, newdata, environment(fit$terms))
        if (length(s) != nrow(y))
            stop(gettextf("the strata of 'newdata' must have one value per row (%d), not %d",
                          nrow(y), length(s)), call. = FALSE)
        strata <- as.integer(factor(s))
    }
    time <- as.double(y[, 1L])
    status <- as.integer(y[, 2L])
    ok <- !(is.na(time) | is.na(status) | is.na(lp) | is.na(strata))
    list(time = time[ok], status = status[ok], strata = strata[ok], lp = unname(lp[ok]))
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

    # Strata rise with u but fall along the sequence, so no pair of rows from
    # different strata is ever counted below.
    u <- integer(n)
    by_u <- order(st, rk, seq_len(n), decreasing = c(FALSE, FALSE, TRUE), method = "radix")
    u[by_u] <- seq_len(n) - 1L
    counts <- dominance_counts(u, w, we)

    stratum <- c(TRUE, st[-1L] != st[-n])
    before <- group_before(w, stratum)
    after <- group_after(we, stratum)
    # later events with a larger predictor: all those of the stratum with a
    # larger u, less the earlier ones (the earlier events less the earlier
    # ones with a smaller u)
    larger <- numeric(n)
    larger[by_u] <- group_after(we[by_u], c(TRUE, st[by_u][-1L] != st[by_u][-n]))
    lower <- counts$lower
    higher <- larger - (group_before(we, stratum) - counts$lower_events)
    same <- order(st, rk, method = "radix")
    run <- c(TRUE, st[same][-1L] != st[same][-n] | rk[same][-1L] != rk[same][-n])
    tied_before <- tied_after <- numeric(n)
    tied_before[same] <- group_before(w[same], run)
    tied_after[same] <- group_after(we[same], run)

    # Events tied in time are no pair: take out what the passes above counted
    # among them. Within such a block the predictor rises along the sequence.
    evi <- which(ev == 1L)
    if (length(evi)) {
        m <- length(evi)
        block <- c(TRUE, st[evi][-1L] != st[evi][-m] | tm[evi][-1L] != tm[evi][-m])
        krun <- block | c(TRUE, rk[evi][-1L] != rk[evi][-m])
        wb <- w[evi]
        b_before <- group_before(wb, block)
        b_after <- group_after(wb, block)
        run_start <- cummax(ifelse(krun, seq_len(m), 0L))
        run_end <- rev(cummin(rev(ifelse(c(krun[-1L], TRUE), seq_len(m), m + 1L))))
        lower_mates <- b_before[run_start]
        higher_mates <- b_after[run_end]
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
# rows; 'start' marks the first row of every (contiguous) group.
group_before <- function(v, start)
{
    cs <- c(0, cumsum(v))
    first <- cummax(ifelse(start, seq_along(v), 0L))
    cs[seq_along(v)] - cs[first]
}

group_after <- function(v, start)
{
    n <- length(v)
    cs <- cumsum(v)
    last <- rev(cummin(rev(ifelse(c(start[-1L], TRUE), seq_len(n), n))))
    cs[last] - cs
}

# For every position i of a sequence whose keys u are a permutation of
# 0..n-1: the sums of w and of we over the earlier positions with a smaller
# key.
#
# The keys are split bit by bit from the top. At the level of bit b the
# sequence is arranged in groups of equal key prefix above b, in key-prefix
# order and in sequence order within a group; because the keys are a
# permutation, the group of prefix g starts at position g * 2^(b+1) and holds
# exactly 2^b keys with bit b clear. A pair first differs at one level, where
# the clear-bit member precedes the set-bit member within their group or
# not: one cumulative sum counts all such pairs at once. A stable split of
# every group by bit b gives the arrangement of the next level. Each level is
# O(n), so the whole is O(n log n). With whole-number weights small enough,
# both sums travel packed in one number, w + we * 2^26, exactly.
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

dominance_pass <- function(u, weights)
{
    n <- length(u)
    bits <- max(1L, ceiling(log2(n)))
    pos <- seq_len(n)
    key <- u
    acc <- lapply(weights, function(v) numeric(n))
    for (b in rev(seq_len(bits) - 1L)) {
        half <- bitwShiftL(1L, b)
        set <- bitwAnd(bitwShiftR(key, b), 1L)
        clear <- set == 0L
        start <- bitwShiftL(bitwShiftR(key, b + 1L), b + 1L) + 1L
        nclear <- cumsum(clear)
        newpos <- bitwShiftR(start, 1L) + nclear + set * (half + pos - 2L * nclear)
        key[newpos] <- key
        for (i in seq_along(weights)) {
            zc <- cumsum(weights[[i]] * clear)
            a <- acc[[i]] + set * (zc - c(0, zc)[start])
            acc[[i]][newpos] <- a
            weights[[i]][newpos] <- weights[[i]]
        }
    }
    # the last arrangement is in key order
    lapply(acc, function(a) a[u + 1L])
}
