test_that("the remission data reproduce the published log-rank test", {
    # Kleinbaum and Klein, Survival Analysis: A Self-Learning Text (3rd ed.,
    # 2012), chapter 2: observed 9 and 21, expected 19.25 and 10.75, log-rank
    # statistic 16.79 on one degree of freedom
    lr <- logrank_test(cbind(time, status) ~ group, data = remission_data())
    expect_identical(lr$table$observed, c(9, 21))
    expect_equal(round(lr$table$expected, 2), c(19.25, 10.75))
    expect_equal(round(lr$chisq, 2), 16.79)
    expect_identical(lr$df, 1L)
    expect_equal(lr$p.value, pchisq(lr$chisq, 1, lower.tail = FALSE))
})

test_that("the weighted and stratified family matches the tables of every event time", {
    d <- make_cox_data(90, 5, group_columns)
    cases <- expand.grid(rho = c(0, 1), gamma = c(0, 1), strata = c(FALSE, TRUE),
                         weighted = c(FALSE, TRUE))
    for (i in seq_len(nrow(cases))) {
        cs <- cases[i, ]
        args <- list(cbind(time, status) ~ group, data = d, rho = cs$rho, gamma = cs$gamma)
        if (cs$strata) args$strata <- quote(site)
        if (cs$weighted) args$weights <- quote(w)
        lr <- do.call(logrank_test, args)
        ref <- oracle_logrank(d$time, d$status, d$group,
                              if (cs$strata) d$site else rep(1, nrow(d)),
                              if (cs$weighted) d$w else rep(1, nrow(d)), cs$rho, cs$gamma)
        info <- paste(names(cs), unlist(cs), collapse = ", ")
        expect_equal(lr$table$observed, ref$observed, tolerance = 1e-13, info = info)
        expect_equal(lr$table$expected, ref$expected, tolerance = 1e-12, info = info)
        expect_equal(unname(lr$score), ref$score, tolerance = 1e-11, info = info)
        expect_equal(unname(lr$var), ref$var, tolerance = 1e-11, info = info)
        expect_equal(lr$chisq, ref$chisq, tolerance = 1e-11, info = info)
        expect_identical(lr$df, 2L, info = info)
    }
})

test_that("without ties the log-rank test is the Cox score test of the groups", {
    set.seed(21)
    n <- 120
    d <- data.frame(time = rexp(n) * rep(c(1, 1.5, 2.5), 40), status = rbinom(n, 1, 0.8),
                    arm = rep(c("p", "q", "r"), 40))
    lr <- logrank_test(cbind(time, status) ~ arm, data = d)
    fit <- cox_fit(cbind(time, status) ~ arm, data = d, ties = "breslow")
    expect_equal(lr$chisq, fit$score, tolerance = 1e-10)
    expect_identical(lr$df, 2L)
})

test_that("rossi: a group present in one stratum only still gives a test", {
    lr <- logrank_test(cbind(week, arrest) ~ fin, data = rossi, strata = wexp)
    ref <- oracle_logrank(rossi$week, rossi$arrest, rossi$fin, rossi$wexp)
    expect_equal(lr$chisq, ref$chisq, tolerance = 1e-12)
    d <- rossi[!(rossi$race == "other" & rossi$wexp == "no"), ]
    one <- logrank_test(cbind(week, arrest) ~ race, data = d, strata = wexp)
    ref <- oracle_logrank(d$week, d$arrest, d$race, d$wexp)
    expect_equal(one$chisq, ref$chisq, tolerance = 1e-12)
    out <- capture.output(print(lr))
    expect_true(any(grepl("stratified \\(2 strata\\)", out)))
    expect_true(any(grepl("^Chisq = .* on 1 degree of freedom", out)))
    df <- as.data.frame(lr)
    expect_identical(df$group, c("fin=no", "fin=yes"))
})

test_that("strata come from a strata() term as from the argument", {
    a <- logrank_test(cbind(week, arrest) ~ fin + strata(wexp, paro), data = rossi)
    b <- logrank_test(cbind(week, arrest) ~ fin, data = rossi,
                      strata = interaction(wexp, paro))
    ref <- oracle_logrank(rossi$week, rossi$arrest, rossi$fin,
                          paste(rossi$wexp, rossi$paro))
    expect_equal(a$chisq, ref$chisq, tolerance = 1e-12)
    # the strata are summed in another order, so only to rounding
    expect_equal(a$chisq, b$chisq, tolerance = 1e-13)
    expect_identical(a$nstrata, 4L)
    expect_identical(rownames(a$table), c("fin=no", "fin=yes"))
    expect_error(logrank_test(cbind(week, arrest) ~ fin + strata(wexp), data = rossi,
                              strata = paro), "either as a strata\\(\\) term")
})

test_that("bad input is refused with the argument named", {
    d <- remission_data()
    cases <- list(
        list(quote(logrank_test(cbind(time, status) ~ 1, data = d)), "at least two groups"),
        list(quote(logrank_test(cbind(time, status) ~ group, data = d, rho = -1)),
             "'rho' must be a single non-negative number"),
        list(quote(logrank_test(cbind(time, status) ~ group, data = d, gamma = NA)),
             "'gamma' must be a single non-negative number"),
        list(quote(logrank_test(cbind(time, status) ~ group, data = d, strata = d$time[-1])),
             "variable lengths differ"),
        list(quote(logrank_test(cbind(time, rep(0, 42)) ~ group, data = d)),
             "there are no events"))
    for (case in cases)
        expect_error(eval(case[[1L]]), case[[2L]], info = deparse1(case[[1L]]))
})
