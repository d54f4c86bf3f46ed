# Fits of (start, stop] rows against explicit risk sets, against the
# right-censored fit of the same data, and under episode splitting.

interval_cases <- list(
    list(name = "plain", strata = FALSE, weights = FALSE, offset = FALSE),
    list(name = "strata", strata = TRUE, weights = FALSE, offset = FALSE),
    list(name = "weights and offset", strata = FALSE, weights = TRUE, offset = TRUE),
    list(name = "everything", strata = TRUE, weights = TRUE, offset = TRUE))

test_that("likelihood, score and information match explicit risk sets", {
    d <- make_cox_data(40, 5, intervals = TRUE)
    x <- as.matrix(d[c("a", "b")])
    for (case in interval_cases) for (ties in c("efron", "breslow")) {
        s <- if (case$strata) d$s
        w <- if (case$weights) d$w
        o <- if (case$offset) d$off
        for (beta in list(c(0, 0), c(0.4, -1.2))) {
            ref <- oracle_cox(beta, cox_data(d$stop, d$status, x, s, w, o, d$start), ties)
            got <- native_interval(beta, x, d$start, d$stop, d$status, s, w, o, ties)
            label <- paste(case$name, ties, paste(beta, collapse = ","))
            expect_lt(relative_error(got$loglik, ref$loglik), 1e-10, label = label)
            expect_lt(relative_error(got$score, ref$score), 1e-10, label = label)
            expect_lt(relative_error(got$info, ref$info), 1e-10, label = label)
        }
        # The fit maximises the brute-force likelihood and its variance is the
        # inverse of the brute-force information there.
        fit <- cox_fit_matrix(x, d$stop, d$status, strata = s, weights = w, offset = o,
                              ties = ties, start = d$start,
                              control = cox_control(eps = 1e-12))
        at <- oracle_cox(coef(fit), cox_data(d$stop, d$status, x, s, w, o, d$start), ties)
        expect_lt(max(abs(at$score)), 1e-8, label = paste(case$name, ties))
        expect_lt(relative_error(vcov(fit), solve(at$info)), 1e-8, label = paste(case$name, ties))
        expect_equal(fit$loglik[2L], at$loglik, tolerance = 1e-12)
    }
})

test_that("right-censored data entered as (0, time] give the two-column fit", {
    d <- make_cox_data()
    for (ties in c("efron", "breslow")) {
        two <- cox_fit(cbind(time, status) ~ a + b + g, d, weights = w, offset = off, strata = s,
                       ties = ties)
        three <- cox_fit(cbind(0, time, status) ~ a + b + g, d, weights = w, offset = off,
                         strata = s, ties = ties)
        expect_lt(relative_error(coef(three), coef(two)), 1e-10)
        expect_lt(relative_error(vcov(three), vcov(two)), 1e-10)
        expect_lt(relative_error(three$loglik, two$loglik), 1e-10)
        expect_lt(relative_error(three$score, two$score), 1e-10)
        expect_equal(three$linear.predictors, two$linear.predictors, tolerance = 1e-10)
    }
    rossi_two <- cox_fit(rossi_formula, rossi)
    rossi_three <- cox_fit(cbind(0, week, arrest) ~ fin + age + race + wexp + mar + paro + prio,
                           rossi)
    expect_lt(relative_error(coef(rossi_three), coef(rossi_two)), 1e-10)
})

test_that("splitting rows at arbitrary cut points leaves the fit unchanged", {
    d <- make_cox_data(40, 8, intervals = TRUE)
    whole <- cox_fit(cbind(start, stop, status) ~ a + b, d, weights = w, strata = s)
    cuts <- list(c(2.5, 7.25, 11), seq(0.3, 30, by = 1.7), c(-5, 1, 1, 4, 100))
    for (cut in cuts) {
        pieces <- cox_split(d, cut, time = "stop", event = "status", entry = "start",
                            start = "from")
        expect_equal(sum(pieces$status), sum(d$status))
        for (ties in c("efron", "breslow")) {
            ref <- if (ties == "efron") whole
                   else cox_fit(cbind(start, stop, status) ~ a + b, d, weights = w, strata = s,
                                ties = "breslow")
            split <- cox_fit(cbind(from, stop, status) ~ a + b, pieces, weights = w, strata = s,
                             ties = ties)
            expect_lt(relative_error(coef(split), coef(ref)), 1e-10)
            expect_lt(relative_error(vcov(split), vcov(ref)), 1e-10)
            expect_lt(relative_error(split$loglik, ref$loglik), 1e-10)
        }
    }
})

test_that("cox_split cuts every row inside its interval and keeps its event on the last piece", {
    d <- data.frame(t = c(5, 2, 7.5), e = c(1L, 0L, 1L), entry = c(0, 1, 3), v = 1:3)
    out <- cox_split(d, cut = c(2, 4, 6), time = "t", event = "e", entry = "entry",
                     id = "id", episode = "k")
    expect_identical(out$id, c(1L, 1L, 1L, 2L, 3L, 3L, 3L))
    expect_identical(out$start, c(0, 2, 4, 1, 3, 4, 6))
    expect_identical(out$t, c(2, 4, 5, 2, 4, 6, 7.5))
    expect_identical(out$e, c(0L, 0L, 1L, 0L, 0L, 0L, 1L))
    expect_identical(out$k, c(1L, 2L, 3L, 1L, 1L, 2L, 3L))
    expect_identical(out$v, c(1L, 1L, 1L, 2L, 3L, 3L, 3L))
    expect_error(cox_split(d, 1, time = "tt", event = "e"), "'time' names column \"tt\"")
    expect_error(cox_split(d, 1, time = "t", event = "e", entry = "t"), "must end after it starts")
})

test_that("sums stay exact when the risk set shrinks by orders of magnitude", {
    # A million rows enter late and leave again; five rows at risk from 0 carry
    # the early events, when the walk has removed almost everything it added.
    set.seed(41)
    n <- 1e6
    start <- c(runif(n, 50, 1000), rep(0, 8))
    stop <- c(start[seq_len(n)] + runif(n, 0.5, 5), 1, 2, 2, 3, 4, 6, 80, 900)
    status <- c(integer(n), rep(1L, 6), 0L, 0L)
    status[sample(n, 30)] <- 1L
    x <- cbind(c(rnorm(n, 2), rnorm(8, -2)), c(runif(n), runif(8)))
    beta <- c(1.5, -0.7)
    far <- oracle_cox(beta, cox_data(stop, status, x, start = start))
    got <- native_interval(beta, x, start, stop, status)
    expect_lt(relative_error(got$loglik, far$loglik), 1e-10)
    expect_lt(relative_error(got$score, far$score), 1e-10)
    expect_lt(relative_error(got$info, far$info), 1e-10)
    # the early event times alone, where the few rows left decide everything
    early <- stop <= 6 & status == 1
    near <- oracle_cox(beta, cox_data(stop, status * early, x, start = start))
    got_near <- native_interval(beta, x, start, stop, status * early)
    expect_lt(relative_error(got_near$score, near$score), 1e-10)
    expect_lt(relative_error(got_near$info, near$info), 1e-10)
})

test_that("a trial step whose likelihood overflows is halved, not taken for convergence", {
    n <- 30
    x <- cbind(x = seq(-400, 400, length.out = n))
    time <- c(30, 29, 27, 28, 26:1)
    status <- replace(rep(1L, n), c(5, 12, 20), 0L)
    best <- cox_fit_matrix(x, time, status, start = numeric(n))
    far <- cox_fit_matrix(x, time, status, start = numeric(n), init = 0.5)
    expect_true(far$converged)
    expect_equal(coef(far), coef(best), tolerance = 1e-8)
    expect_equal(far$loglik[2L], best$loglik[2L], tolerance = 1e-12)
    # from further out no finite step is found within maxiter: said, not hidden
    said <- character()
    stuck <- withCallingHandlers(
        cox_fit_matrix(x, time, status, start = numeric(n), init = -1),
        warning = function(w) {
            said <<- c(said, conditionMessage(w))
            invokeRestart("muffleWarning")
        })
    expect_false(stuck$converged)
    expect_match(said, "did not converge", all = FALSE)
})
