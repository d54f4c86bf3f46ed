test_that("counts within strata agree with findInterval() stratum by stratum", {
    set.seed(8)
    es <- sort(sample.int(6L, 80, TRUE))
    es <- es[es != 4L]
    et <- unlist(lapply(split(round(runif(length(es)) * 10), es), sort), use.names = FALSE)
    qs <- c(sample.int(6L, 60, TRUE), NA, 2L)
    qt <- c(sample(c(et, round(runif(20) * 12, 1)), 60), 3, NA)
    for (strict in c(FALSE, TRUE)) {
        got <- Noralix:::count_in_stratum(es, et, qs, qt, strict = strict)
        want <- vapply(seq_along(qs), function(i) {
            if (is.na(qs[i])) return(0L)
            if (is.na(qt[i])) return(NA_integer_)
            findInterval(qt[i], et[es == qs[i]], left.open = strict)
        }, 0L)
        expect_identical(got, want)
    }
})
