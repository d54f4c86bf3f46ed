test_that("curves are the same however the fit's covariates and order are recovered", {
    set.seed(41)
    n <- 120
    d <- data.frame(a = rnorm(n), f = factor(sample(c("u", "v", "w"), n, TRUE)),
                    time = round(rexp(n) * 4) / 4, status = rbinom(n, 1, 0.7),
                    g = sample(c("p", "q"), n, TRUE))
    nd <- data.frame(a = c(-1, 0.5), f = c("u", "w"))
    for (missing_a in c(FALSE, TRUE)) {
        if (missing_a) d$a[c(3, 50)] <- NA
        for (ties in c("efron", "breslow")) {
            label <- paste(ties, if (missing_a) "rows dropped" else "no rows dropped")
            kept <- cox_fit(cbind(time, status) ~ a + f, data = d, strata = g, ties = ties,
                            x = TRUE)
            # a fit without its kept matrix, as one from an earlier version
            rebuilt <- cox_fit(cbind(time, status) ~ a + f, data = d, strata = g, ties = ties)
            rebuilt$model_matrix <- NULL
            unordered <- rebuilt
            unordered$sort_order <- NULL
            ref <- cox_survival(kept, nd)$table
            expect_identical(cox_survival(rebuilt, nd)$table, ref, info = label)
            expect_identical(cox_survival(unordered, nd)$table, ref, info = label)
            expect_identical(cox_baseline(unordered), cox_baseline(kept), info = label)
        }
    }
})
