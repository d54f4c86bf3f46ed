test_that("range sums equal cumsum on each range, short and long, both directions", {
    set.seed(3)
    lengths <- c(1L, 2L, 3L, 31L, 32L, 33L, 200L, 5L, 1L, 64L)
    last <- cumsum(lengths)
    first <- last - lengths + 1L
    v <- rnorm(sum(lengths)) * 10^runif(sum(lengths), -3, 3)
    for (reverse in c(FALSE, TRUE)) {
        got <- Noralix:::segment_cumsum(v, first, last, reverse = reverse)
        want <- unlist(lapply(seq_along(first), function(s) {
            piece <- v[first[s]:last[s]]
            if (reverse) rev(cumsum(rev(piece))) else cumsum(piece)
        }))
        expect_equal(got, want, tolerance = 1e-13)
        # ranges summed whole, and single elements, are cumsum() bit for bit
        whole <- unlist(lapply(which(lengths == 1L | lengths > 32L), function(s) first[s]:last[s]))
        expect_identical(got[whole], want[whole])
    }
})

test_that("elements outside the ranges are left alone", {
    v <- c(1, 2, 3, 4, 5, 6, 7)
    expect_identical(Noralix:::segment_cumsum(v, c(2L, 6L), c(4L, 7L)), c(1, 2, 5, 9, 5, 6, 13))
    expect_identical(Noralix:::segment_cumsum(v, c(2L, 6L), c(4L, 7L), reverse = TRUE),
                     c(1, 9, 7, 4, 5, 13, 7))
})
