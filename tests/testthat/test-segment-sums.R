test_that("range sums equal cumsum on each range, short and long, also at chosen positions", {
    set.seed(3)
    lengths <- c(1L, 2L, 3L, 31L, 32L, 33L, 200L, 5L, 1L, 64L)
    last <- cumsum(lengths)
    first <- last - lengths + 1L
    v <- rnorm(sum(lengths)) * 10^runif(sum(lengths), -3, 3)
    got <- Noralix:::segment_cumsum(v, first, last)
    want <- unlist(lapply(seq_along(first), function(s) cumsum(v[first[s]:last[s]])))
    expect_equal(got, want, tolerance = 1e-13)
    # ranges summed whole, and single elements, are cumsum() bit for bit
    whole <- unlist(lapply(which(lengths == 1L | lengths > 32L), function(s) first[s]:last[s]))
    expect_identical(got[whole], want[whole])
    # picking positions gives the same bits, with the ranges in any order,
    # one range over the whole vector, or all of them short
    at <- sort(sample(length(v), 40))
    o <- sample(length(first))
    picked <- function(first, last, at) Noralix:::cumsum_picker(first, last, at, length(v))(v)
    expect_identical(picked(first[o], last[o], at), got[at])
    expect_identical(picked(1L, length(v), at), cumsum(v)[at])
    short <- which(lengths <= 32L)
    inside <- unlist(lapply(short, function(s) first[s]:last[s]))
    expect_identical(picked(first[short], last[short], inside),
                     Noralix:::segment_cumsum(v, first[short], last[short])[inside])
})

test_that("elements outside the ranges are left alone", {
    v <- c(1, 2, 3, 4, 5, 6, 7)
    expect_identical(Noralix:::segment_cumsum(v, c(2L, 6L), c(4L, 7L)), c(1, 2, 5, 9, 5, 6, 13))
})
