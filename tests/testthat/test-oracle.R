# The references themselves, against what does not share their loops: finite
# differences, a hand computation on a few rows, and identities between them.

test_that("the oracle's score and information are the derivatives of its log-likelihood", {
    d <- make_cox_data(40, 5, intervals = TRUE)
    x <- as.matrix(d[c("a", "b")])
    cases <- list(
        "right-censored" = cox_data(d$stop, d$status, x),
        "strata, weights, offset" = cox_data(d$stop, d$status, x, d$s, d$w, d$off),
        "intervals" = cox_data(d$stop, d$status, x, d$s, d$w, d$off, d$start))
    for (name in names(cases)) for (ties in c("breslow", "efron")) {
        data <- cases[[name]]
        beta <- c(0.4, -0.8)
        f <- function(b) oracle_loglik(b, data, ties)
        got <- oracle_cox(beta, data, ties)
        label <- paste(name, ties)
        expect_equal(got$loglik, f(beta), label = label)
        expect_equal(got$score, numeric_gradient(f, beta, 1e-3, richardson = TRUE),
                     tolerance = 1e-8, label = label)
        expect_equal(got$info, -numeric_hessian(f, beta), tolerance = 1e-6, label = label)
        # stabilising the sums changes nothing but rounding
        expect_equal(oracle_loglik(beta, data, ties, stable = TRUE), got$loglik,
                     tolerance = 1e-13, label = label)
    }
})

test_that("risk sets hold a row from just after its start to its stop, and Efron shares ties", {
    # Events at 2 (rows 1 and 2, tied) and 3 (row 3). Row 4 enters at 2, so
    # it is at risk at 3 only; row 5 leaves, censored, at 2, so it is at risk
    # at 2 only.
    x <- c(0.5, -1, 0.2, 1.5, 0.7)
    d <- cox_data(time = c(2, 2, 3, 4, 2), status = c(1, 1, 1, 0, 0), x = x,
                  start = c(0, 0, 0, 2, 0))
    b <- 0.6
    r <- exp(b * x)
    at2 <- sum(r[c(1, 2, 3, 5)])
    at3 <- sum(r[c(3, 4)])
    tied <- r[1] + r[2]
    by_hand <- list(breslow = b * sum(x[1:3]) - 2 * log(at2) - log(at3),
                    efron = b * sum(x[1:3]) - log(at2) - log(at2 - tied / 2) - log(at3))
    for (ties in names(by_hand))
        expect_equal(oracle_loglik(b, d, ties), by_hand[[ties]], tolerance = 1e-14, label = ties)
    # the Breslow hazard at those times, and the expected counts it gives
    h <- oracle_hazard(b, d)
    expect_equal(vapply(h, `[[`, 0, "dH"), c(2 / at2, 1 / at3), tolerance = 1e-14)
    expect_identical(vapply(h, `[[`, 0L, "n.risk"), c(4L, 2L))
    mart <- oracle_residuals(b, d, "breslow")$martingale
    expect_equal(mart, d$status - r * c(2 / at2, 2 / at2, 2 / at2 + 1 / at3, 1 / at3, 2 / at2),
                 tolerance = 1e-14)
})

test_that("residuals add up to the score, and rows cut at a non-event time change nothing", {
    d <- make_cox_data(40, 9, intervals = TRUE)
    x <- as.matrix(d[c("a", "b")])
    data <- cox_data(d$stop, d$status, x, d$s, d$w, d$off, d$start)
    beta <- c(-0.3, 0.9)
    # cut every row that spans 4.5, which no event time equals
    cut <- which(d$start < 4.5 & d$stop > 4.5)
    stopifnot(length(cut) > 0, !any(d$stop[d$status == 1] == 4.5))
    keep <- setdiff(seq_len(nrow(d)), cut)
    rows <- c(keep, cut, cut)
    pieces <- cox_data(c(d$stop[keep], rep(4.5, length(cut)), d$stop[cut]),
                       c(d$status[keep], integer(length(cut)), d$status[cut]),
                       x[rows, ], d$s[rows], d$w[rows], d$off[rows],
                       c(d$start[keep], d$start[cut], rep(4.5, length(cut))))
    for (ties in c("breslow", "efron")) {
        whole <- oracle_cox(beta, data, ties)
        res <- oracle_residuals(beta, data, ties)
        expect_equal(colSums(d$w * res$score), whole$score, tolerance = 1e-12, label = ties)
        expect_equal(unname(colSums(res$schoenfeld * d$w[res$event_rows])), whole$score,
                     tolerance = 1e-12, label = ties)
        split <- oracle_cox(beta, pieces, ties)
        expect_equal(split, whole, tolerance = 1e-12, label = ties)
        # each pair keeps one piece of the row at risk, the standard error
        # its own split of the influence
        expect_equal(oracle_concordance(d$a[rows], pieces)[c("concordance", "counts")],
                     oracle_concordance(d$a, data)[c("concordance", "counts")], label = ties)
    }
})
