# Small data sets for the tests, all made by make_cox_data(). A layout is an
# ordered list of columns, each a function of the number of rows that draws
# the column; the columns are drawn in that order from the seed, so a
# layout and a seed always give the same rows.

grid_times <- function(k) function(n) sample(k, n, replace = TRUE)
exp_times <- function(rate) function(n) round(stats::rexp(n, rate), 0) + 1
binary <- function(p) function(n) stats::rbinom(n, 1, p)
rounded <- function(v, digits) if (is.null(digits)) v else round(v, digits)
normal <- function(sd = 1, digits = NULL) function(n) rounded(stats::rnorm(n, 0, sd), digits)
uniform <- function(lo = 0, hi = 1, digits = NULL)
    function(n) rounded(stats::runif(n, lo, hi), digits)
one_of <- function(values, as_factor = FALSE)
    function(n) {
        v <- sample(values, n, replace = TRUE)
        if (as_factor) factor(v) else v
    }
alternating <- function(values) function(n) rep(values, length.out = n)

# Ties on 15 times, a factor, two strata, weights and an offset.
mixed_columns <- list(time = grid_times(15), status = binary(0.7), a = normal(), b = uniform(),
                      g = one_of(c("u", "v", "w"), as_factor = TRUE), s = one_of(1:2),
                      w = uniform(0.5, 2), off = normal(0.2))

# Ties on 9 times with censoring among them, rounded covariates and weights,
# and two strata in turn.
curve_columns <- list(time = grid_times(9), status = binary(0.7), x1 = normal(digits = 2),
                      x2 = binary(0.4), w = uniform(0.5, 2, digits = 2),
                      g = alternating(c("a", "b")))

# Many ties on 8 times, two strata in turn, rounded weights and an offset.
diag_columns <- list(time = grid_times(8), status = binary(0.7), x1 = normal(), x2 = binary(0.4),
                     g = alternating(c("a", "b")), w = uniform(0.5, 2, digits = 2),
                     off = normal(0.3))

# Three groups in two strata, weighted, with times of a rounded exponential.
group_columns <- list(time = exp_times(0.2), status = binary(0.7),
                      group = one_of(c("a", "b", "c")), site = one_of(c("x", "y")),
                      w = uniform(0.5, 2))

# A binary, a count and a continuous covariate, few distinct times per
# stratum, uneven weights and offsets, in the column names of cox_data().
tied_columns <- function(nstrata = 3, ntimes = 6)
    list(x1 = binary(0.4), x2 = one_of(0:3), x3 = normal(), time = grid_times(ntimes),
         status = binary(0.7), strata = one_of(seq_len(nstrata)), weights = uniform(0.5, 2),
         offset = normal(0.3))

# n rows drawn from 'columns' after set.seed(seed), as a data frame, or with
# reference = TRUE as cox_data(): the columns named time, status, strata,
# weights, offset and start take those parts and the others, in order,
# make x.
#
# With intervals = TRUE, n subjects of two to four (start, stop] rows each,
# with gaps between them, delayed entry, a covariate 'a' that changes from
# row to row and one 'b' that does not, ties on a coarse time grid, two
# strata 's', weights 'w' and an offset 'off'. A subject's last row has an
# event with probability 0.7, and eight earlier rows have one too, as for
# recurrent events.
make_cox_data <- function(n = 60, seed = 11, columns = mixed_columns, reference = FALSE,
                          intervals = FALSE)
{
    set.seed(seed)
    if (intervals)
        return(interval_rows(n))
    d <- data.frame(lapply(columns, function(draw) draw(n)))
    if (!reference)
        return(d)
    roles <- c("time", "status", "strata", "weights", "offset", "start")
    x <- unname(as.matrix(d[setdiff(names(d), roles)]))
    cox_data(d[["time"]], d[["status"]], x, d[["strata"]], d[["weights"]], d[["offset"]],
             d[["start"]])
}

interval_rows <- function(subjects)
{
    rows <- lapply(seq_len(subjects), function(i) {
        k <- sample(2:4, 1)
        entry <- sample(0:3, 1)
        ends <- entry + cumsum(sample(1:4, k, TRUE))
        starts <- c(entry, head(ends, -1) + sample(0:1, k - 1, TRUE))
        keep <- starts < ends
        data.frame(id = i, start = starts[keep], stop = ends[keep],
                   status = c(rep(0L, sum(keep) - 1L), rbinom(1, 1, 0.7)),
                   a = rnorm(sum(keep)), b = rep(runif(1), sum(keep)),
                   s = rep(sample(1:2, 1), sum(keep)), w = rep(runif(1, 0.5, 2), sum(keep)),
                   off = rnorm(sum(keep), sd = 0.2))
    })
    d <- do.call(rbind, rows)
    inner <- sample(which(d$status == 0), 8)
    d$status[inner] <- 1L
    d
}

rossi_formula <- cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio

# The remission times in weeks of the Freireich et al. (1963) leukaemia
# trial, as printed in the survival textbooks: 21 patients on 6-MP (12
# censored) and 21 on placebo (none censored).
remission_data <- function()
{
    data.frame(time = c(6, 6, 6, 7, 10, 13, 16, 22, 23, 6, 9, 10, 11, 17, 19, 20, 25, 32, 32,
                        34, 35,
                        1, 1, 2, 2, 3, 4, 4, 5, 5, 8, 8, 8, 8, 11, 11, 12, 12, 15, 17, 22, 23),
               status = c(rep(1, 9), rep(0, 12), rep(1, 21)),
               group = rep(c("6-MP", "placebo"), each = 21))
}

# Built to drive the Newton-Raphson driver down one particular path. Each
# test that uses one also checks, with the reference, that the fixture still
# has the property it relies on.

# Every risk set is dominated by a censored row with offset 700 (exp(700) is
# still finite) whose covariates are exactly 0. The covariates of the other
# rows come in pairs (v, -v) of equal weight, so the weighted means are exactly
# 0 and centring leaves that row at 0. At coefficients 0 the score is of order
# one while the information is of order exp(-700), so the first Newton step is
# around 1e300 and its linear predictors overflow exp: the trial log-likelihood
# is not finite and the driver must go back to the starting point.
overflow_trial_data <- function()
{
    set.seed(3)
    v <- cbind(sample(1:4, 12, TRUE), sample(-2:2, 12, TRUE))
    w <- rep(c(1, 2, 0.5, 1.5), 3)
    n <- 26
    strata <- rep(1:2, length.out = n)
    strata[25:26] <- 1:2
    cox_data(time = c(sample(1:5, 24, TRUE), 6, 6),
             status = c(rbinom(24, 1, 0.7), 0, 0),
             x = rbind(v, -v, c(0, 0), c(0, 0)),
             strata = strata,
             weights = c(w, w, 1, 1),
             offset = c(rep(0, 24), 700, 700))
}

# One covariate, started at 3, far on the wrong side of the maximum (near
# -0.2): the Newton step overshoots to about -8.5, where the log-likelihood
# (-355) is far below the start (-140), while the midpoint of that step (-135)
# is slightly better than the start and within a relative change of 0.04.
overshoot_data <- function()
    make_cox_data(30, 7, list(x = normal(digits = 2), time = grid_times(10), status = binary(0.8)),
                  reference = TRUE)
