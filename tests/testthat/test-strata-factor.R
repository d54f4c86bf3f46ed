test_that("strata factors are the ones factor() makes", {
    set.seed(2)
    named <- sample(5:9, 12, TRUE)
    names(named) <- letters[1:12]
    f <- factor(sample(c("b", "a", "c"), 15, TRUE), levels = c("c", "z", "a", "b"))
    cases <- list(integer = sample(c(-3L, 10L, 2L, 2L, 7L), 20, TRUE),
                  with_na = c(3L, NA, 1L, 3L),
                  named = named,
                  factor_unused = f,
                  factor_all = factor(c("x", "y", "x")),
                  ordered = factor(c("lo", "hi", "lo"), levels = c("lo", "mid", "hi"),
                                   ordered = TRUE),
                  double = c(0.1 + 0.2, 0.3, 1),
                  character = c("q", "p", "q"),
                  logical = c(TRUE, FALSE, TRUE))
    for (name in names(cases))
        expect_identical(Noralix:::strata_factor(cases[[name]]), factor(cases[[name]]),
                         info = name)
})
