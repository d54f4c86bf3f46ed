# Malformed calls of the native routine: each must come back as a
# well-formed fit or as an R error that names the argument at fault, and
# must leave the caller's objects as they were. Run under the sanitizer
# build (make sanitize) and valgrind (make valgrind) this is also the
# memory-safety check of the boundary.

test_that("each single mutation of a valid call returns a fit or a clean error", {
    runs <- fuzz_run(fuzz_table_cases(seeds = 1:2))
    expect_fuzz_clean(runs)
    # The table must reach both sides of the boundary, or it tests nothing.
    expect_gt(sum(runs$outcome == "result"), 100)
    expect_gt(sum(runs$outcome == "error"), 100)
})

test_that("random stacks of mutations return a fit or a clean error", {
    runs <- fuzz_run(fuzz_random_cases(fuzz_budget()))
    expect_fuzz_clean(runs)
})

test_that("the session keeps working after the fuzzed calls", {
    args <- fuzz_case_args(3)
    first <- fuzz_invoke(args, FALSE)
    invisible(fuzz_run(fuzz_random_cases(50, first_seed = 5000L)))
    expect_identical(fuzz_invoke(args, FALSE), first)
})
