# The risk-set table by explicit risk sets: for every stratum and distinct
# event time, the rows at risk (start < t <= time) and the events at t.
brute_table <- function(d, beta)
{
    lp <- drop(d$x %*% beta) - sum(d$means * beta) + d$offset
    risk <- d$weights * exp(lp)
    xc <- sweep(d$x, 2L, d$means)
    start <- if (is.null(d$start)) rep(-Inf, length(d$time)) else d$start
    k <- ncol(d$x)
    pairs <- which(lower.tri(diag(k), diag = TRUE), arr.ind = TRUE)
    pairs <- pairs[order(pairs[, 1L], pairs[, 2L]), , drop = FALSE]
    rows <- list()
    for (s in sort(unique(d$strata))) {
        for (t in sort(unique(d$time[d$strata == s & d$status == 1L]))) {
            at <- d$strata == s & start < t & d$time >= t
            ev <- at & d$time == t & d$status == 1L
            rest <- at & !ev
            prod <- function(sel) vapply(seq_len(nrow(pairs)), function(l)
                sum(risk[sel] * xc[sel, pairs[l, 1L]] * xc[sel, pairs[l, 2L]]), 0)
            rows[[length(rows) + 1L]] <- list(
                time = t, stratum = s, count = sum(ev), n_risk = sum(at),
                evw = sum(d$weights[ev]), E0 = sum(risk[ev]), N0 = sum(risk[rest]),
                A = colSums(risk[rest] * xc[rest, , drop = FALSE]),
                B = colSums(risk[ev] * xc[ev, , drop = FALSE]),
                N2 = prod(rest), E2 = prod(ev))
        }
    }
    pick <- function(name) do.call(rbind, lapply(rows, `[[`, name))
    list(time = pick("time")[, 1L], stratum = pick("stratum")[, 1L],
         count = pick("count")[, 1L], n_risk = pick("n_risk")[, 1L],
         evw = pick("evw")[, 1L], E0 = pick("E0")[, 1L], N0 = pick("N0")[, 1L],
         A = pick("A"), B = pick("B"), N2 = pick("N2"), E2 = pick("E2"))
}

rel_err <- function(a, b) max(abs(a - b)) / max(abs(b), .Machine$double.xmin)

# Subjects with two or three rows, delayed entry, a gap, ties on a grid of
# whole times, two strata, weights and an offset.
interval_rows <- function(subjects = 30)
{
    rows <- lapply(seq_len(subjects), function(i) {
        entry <- sample(0:3, 1)
        ends <- entry + cumsum(sample(1:4, sample(2:3, 1), TRUE))
        starts <- c(entry, head(ends, -1) + sample(0:1, length(ends) - 1, TRUE))
        keep <- starts < ends
        m <- sum(keep)
        data.frame(start = starts[keep], stop = ends[keep], status = rbinom(m, 1, 0.4),
                   a = rnorm(m), b = rep(runif(1), m), s = rep(sample(1:2, 1), m),
                   w = rep(runif(1, 0.5, 2), m), off = rnorm(m, sd = 0.2))
    })
    do.call(rbind, rows)
}

risk_set_cases <- function()
{
    di <- interval_rows()
    ti <- data.frame(time = rep(1:8, each = 6), status = rep(c(1, 1, 0, 1, 0, 1), 8),
                     a = rnorm(48), b = rep(c(0, 1, 1, 2), 12), w = runif(48, 0.5, 2),
                     g = rep(c("p", "q", "q"), 16))
    list(
        "right-censored, tied, strata and weights" =
            cox_fit(cbind(time, status) ~ a + b, ti, weights = w, strata = g),
        "right-censored, Breslow, no strata" =
            cox_fit(cbind(time, status) ~ a + b, ti, ties = "breslow"),
        "(start, stop], strata, weights and offset" =
            cox_fit(cbind(start, stop, status) ~ a + b, di, weights = w, strata = s,
                    offset = off))
}

test_that("the risk-set table holds the sums over explicit risk sets, both kinds of data", {
    set.seed(8)
    for (case in names(risk_set_cases())) {
        fit <- risk_set_cases()[[case]]
        d <- Noralix:::cox_design(fit, intervals = TRUE)
        for (beta in list(d$coef, c(0.4, -0.9))) {
            got <- Noralix:::risk_set_table(d, beta, fit$ties, squares = TRUE)
            want <- brute_table(d, beta)
            for (name in c("time", "stratum", "count", "n_risk"))
                expect_equal(as.vector(got[[name]]), as.vector(want[[name]]), info = case)
            for (name in c("evw", "E0", "N0", "A", "B", "N2", "E2"))
                expect_lt(rel_err(unname(got[[name]]), unname(want[[name]])), 1e-12,
                          label = paste(case, name))
        }
    }
})

test_that("each row finds the event times of its risk sets in the table", {
    set.seed(9)
    for (case in names(risk_set_cases())) {
        fit <- risk_set_cases()[[case]]
        d <- Noralix:::cox_design(fit, intervals = TRUE)
        tab <- Noralix:::risk_set_table(d, rows = TRUE)
        pos <- Noralix:::risk_set_rows(d, tab)
        # right-censored rows take their groups from the sort; a search of
        # the table's times finds the same
        tab$row_stop <- NULL
        expect_identical(Noralix:::risk_set_rows(d, tab)$stop, pos$stop, info = case)
        start <- if (is.null(d$start)) rep(-Inf, length(d$time)) else d$start
        # the groups between the two positions are exactly the event times at
        # which the row is at risk
        for (i in seq_along(d$time)) {
            want <- which(tab$stratum == d$strata[i] & tab$time > start[i] &
                          tab$time <= d$time[i])
            got <- if (pos$stop[i] > 0L) seq_len(pos$stop[i]) else integer(0)
            if (!is.null(pos$start) && pos$start[i] > 0L)
                got <- setdiff(got, seq_len(pos$start[i]))
            got <- got[tab$stratum[got] == d$strata[i]]
            expect_identical(got, want, info = paste(case, "row", i))
        }
    }
})

test_that("a stratum's residuals and curves do not depend on the other strata", {
    # one stratum's risk scores are 1e8 times the other's: sums that ran on
    # across strata would lose about eight digits of the small one
    set.seed(10)
    n <- 300
    small <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), z = rnorm(n), g = "low")
    big <- data.frame(time = rexp(n), status = rbinom(n, 1, 0.7), z = rnorm(n), g = "high")
    both <- rbind(big, small)
    both$off <- ifelse(both$g == "high", log(1e8), 0)
    # the low stratum takes the first code, so that sums taken backwards over
    # the sorted rows reach it after the high one
    both$g <- factor(both$g, levels = c("low", "high"))
    fit <- cox_fit(cbind(time, status) ~ z + offset(off), both, strata = g)
    alone <- cox_fit(cbind(time, status) ~ z, small, init = coef(fit),
                     control = cox_control(maxiter = 0))
    d <- Noralix:::cox_design(fit)
    d1 <- Noralix:::cox_design(alone)
    mine <- both$g == "low"
    for (ties in c("efron", "breslow")) {
        p <- Noralix:::cox_pieces(d, coef(fit), ties, "score")
        p1 <- Noralix:::cox_pieces(d1, coef(fit), ties, "score")
        expect_lt(rel_err(p$martingale[mine], p1$martingale), 1e-12, label = ties)
        expect_lt(rel_err(p$score[mine, , drop = FALSE], p1$score), 1e-12, label = ties)
    }
    # the baselines refer to different covariate means: compare them at zero
    base <- cox_baseline(fit, centered = FALSE)
    base1 <- cox_baseline(alone, centered = FALSE)
    expect_lt(rel_err(base$cumhaz[base$strata == "low"], base1$cumhaz), 1e-12)
})
