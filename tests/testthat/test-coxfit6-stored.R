# Every result of coxfit6 (coefficients, means, score, information, log
# likelihoods, score test, iterations, flag) against the stored results of
# the build that made fixtures/stored-fits.rds, bit for bit. The passes, the
# centring and scaling, their undoing and the score test can be rearranged
# only in ways that keep these bits.
test_that("every stored fit comes out bit for bit as stored", {
    stored <- readRDS(test_path("fixtures", "stored-fits.rds"))
    cases <- stored_fit_cases()
    expect_identical(length(cases), length(stored$fits))
    for (i in seq_along(cases)) {
        a <- cases[[i]]
        expect_identical(stored_fit_fingerprint(a), stored$inputs[[i]],
                         info = paste("inputs of case", i))
        fit <- do.call(.Call, c(list("coxfit6"), unname(a), list(PACKAGE = "Noralix")))
        expect_identical(fit, stored$fits[[i]],
                         info = sprintf("case %d: n = %d, p = %d, method %d, scale %d",
                                        i, length(a$time), NCOL(a$covar), a$method,
                                        a$scaleflag))
    }
})
