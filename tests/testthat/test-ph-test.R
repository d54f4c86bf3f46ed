simulate_cox <- function(n, beta_early, beta_late = beta_early, change = Inf, seed)
{
    # piecewise-constant effect of a binary x on an exponential baseline:
    # the effect switches at time 'change'
    set.seed(seed)
    x <- rbinom(n, 1, 0.5)
    z <- rnorm(n)
    e <- rexp(n)
    r1 <- exp(beta_early * x + 0.5 * z)
    r2 <- exp(beta_late * x + 0.5 * z)
    t <- ifelse(e < r1 * change, e / r1, change + (e - r1 * change) / r2)
    cens <- runif(n, 0, 3)
    data.frame(time = pmin(t, cens), status = as.integer(t <= cens), x = x, z = z)
}

test_that("p-values are near uniform under proportional hazards", {
    p <- t(vapply(1:60, function(seed) {
        d <- simulate_cox(120, 0.7, seed = seed)
        fit <- cox_fit(cbind(time, status) ~ x + z, data = d)
        ph_test(fit)$table[, "p"]
    }, numeric(3)))
    for (j in colnames(p)) {
        expect_gt(ks.test(p[, j], "punif")$p.value, 0.01, label = j)
        expect_lt(mean(p[, j] < 0.05), 0.15, label = j)
    }
})

test_that("a planted time-varying effect is rejected under every transform", {
    d <- simulate_cox(600, 1.5, -0.5, change = 0.4, seed = 99)
    fit <- cox_fit(cbind(time, status) ~ x + z, data = d)
    for (tr in c("km", "rank", "identity", "log")) {
        tab <- ph_test(fit, transform = tr)$table
        expect_lt(tab["x", "p"], 1e-4, label = tr)
        expect_gt(tab["z", "p"], 1e-3, label = tr)
    }
})

test_that("the statistics are the score test of x * g(t) over explicit risk sets", {
    dat <- make_cox_data(50, 23, diag_columns)
    x <- cbind(x1 = dat$x1, x2 = dat$x2)
    transforms <- list(identity = function(t) t, log = log, rank = NULL)
    for (ties in c("breslow", "efron")) {
        fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = dat, strata = g, weights = w,
                       ties = ties, control = cox_control(eps = 1e-12))
        for (tr in names(transforms)) {
            pt <- ph_test(fit, transform = tr)
            gfun <- transforms[[tr]]
            if (is.null(gfun)) {
                ev <- sort(dat$time[dat$status == 1])
                gfun <- function(t) mean(rank(ev)[ev == t])
            }
            ref <- oracle_ph_test(coef(fit), cox_data(dat$time, dat$status, x, dat$g, dat$w),
                                  ties, gfun)
            label <- paste(ties, tr)
            expect_equal(unname(pt$table[, "chisq"]), unname(c(ref$single, ref$global)),
                         tolerance = 1e-8, label = label)
            expect_equal(unname(pt$table[, "df"]), c(1, 1, 2), label = label)
        }
    }
    expect_equal(unname(pt$y), unname(unclass(residuals(fit, "scaledsch"))), ignore_attr = TRUE)
    expect_equal(ph_test(fit, transform = function(t) t)$table, ph_test(fit, "identity")$table)
    expect_false("GLOBAL" %in% rownames(ph_test(fit, global = FALSE)$table))
})

test_that("a term of several columns is tested on the block of its columns", {
    dat <- make_cox_data(60, 5, diag_columns)
    dat$f <- factor(rep(c("p", "q", "r"), 20))
    fit <- cox_fit(cbind(time, status) ~ x1 + f + x1:x2, data = dat, strata = g, weights = w,
                   control = cox_control(eps = 1e-12))
    x <- model.matrix(fit)
    ref <- oracle_ph_test(coef(fit), cox_data(dat$time, dat$status, x, dat$g, dat$w), "efron",
                          function(t) t)
    pooled <- ph_test(fit, transform = "identity")$table
    expect_identical(rownames(pooled), c("x1", "f", "x1:x2", "GLOBAL"))
    expect_identical(unname(pooled[, "df"]), c(1, 2, 1, 4))
    block <- 2:3
    expect_equal(unname(pooled[, "chisq"]),
                 c(ref$single[1L],
                   drop(crossprod(ref$u[block], solve(ref$m[block, block], ref$u[block]))),
                   ref$single[4L], ref$global), tolerance = 1e-8, ignore_attr = TRUE)
    expect_equal(pooled["f", "p"], pchisq(pooled["f", "chisq"], 2, lower.tail = FALSE))
    single <- ph_test(fit, transform = "identity", terms = FALSE)$table
    expect_identical(rownames(single), c(colnames(x), "GLOBAL"))
    expect_equal(unname(single[, "chisq"]), c(ref$single, ref$global), tolerance = 1e-8,
                 ignore_attr = TRUE)
    # on rossi a single-column factor keeps its statistic under the term's name
    r <- cox_fit(rossi_formula, data = rossi)
    expect_identical(unname(ph_test(r)$table), unname(ph_test(r, terms = FALSE)$table))
    expect_identical(rownames(ph_test(r)$table), c(attr(terms(r), "term.labels"), "GLOBAL"))
    expect_error(ph_test(r, terms = NA), "'terms' must be TRUE or FALSE")
})

test_that("the km transform is one minus the pooled Kaplan-Meier estimate", {
    dat <- make_cox_data(40, 17, diag_columns)
    fit <- cox_fit(cbind(time, status) ~ x1, data = dat, weights = w)
    pt <- ph_test(fit)
    ut <- sort(unique(dat$time[dat$status == 1]))
    km <- cumprod(vapply(ut, function(t)
        1 - sum(dat$w[dat$time == t & dat$status == 1]) / sum(dat$w[dat$time >= t]), numeric(1)))
    expect_equal(pt$x, 1 - km[match(pt$time, ut)])
})

test_that("bad arguments are refused and the plot draws", {
    fit <- cox_fit(cbind(week, arrest) ~ fin + age, data = rossi)
    expect_error(ph_test(fit, transform = 3), "'transform' must be one of")
    expect_error(ph_test(fit, transform = function(t) rep(1, 2)), "one finite number per event")
    expect_error(ph_test(fit, transform = function(t) rep(1, length(t))), "all equal")
    expect_error(ph_test(cox_fit(cbind(week, arrest) ~ 1, data = rossi)), "no estimated coefficients")
    expect_output(print(ph_test(fit)), "GLOBAL")
    pt <- ph_test(fit)
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    expect_invisible(plot(pt))
    expect_invisible(plot(pt, which = "age", df = 3, se = FALSE, resid = FALSE))
    expect_error(plot(pt, which = "nope"), "'which' must name")
})

test_that("a large test draws thinned points, the full-data smooth and a spread time axis", {
    set.seed(8)
    n <- 3000
    x1 <- rnorm(n)
    fit <- cox_fit_matrix(cbind(x1 = x1), rexp(n, exp(0.4 * x1)), rbinom(n, 1, 0.9))
    pt <- ph_test(fit)
    drawn <- function(...) with_null_device({
        plot(pt, ...)
        xy <- recorded_calls("C_plotXY")
        list(points = Filter(function(a) identical(a[[2L]], "p"), xy)[[1L]][[1L]],
             smooth = Filter(function(a) identical(a[[2L]], "l"), xy)[[1L]][[1L]],
             axis = Filter(function(a) identical(a[[1L]], 1) && !is.null(a[[2L]]),
                           recorded_calls("C_axis"))[[1L]])
    })
    thin <- drawn(max.points = 500)
    full <- drawn(max.points = Inf)
    expect_length(full$points$x, length(pt$x))
    expect_lte(length(thin$points$x), 500L)
    expect_gte(length(thin$points$x), 490L)
    # evenly spaced ranks: the ends of the time axis are kept, and every drawn
    # point is one of the residuals
    expect_equal(range(thin$points$x), range(pt$x))
    expect_true(all(paste(thin$points$x, thin$points$y) %in% paste(pt$x, pt$y[, 1L])))
    gaps <- diff(match(thin$points$x, sort(pt$x)))
    expect_lte(max(gaps) - min(gaps), 2L)
    expect_identical(thin$smooth, full$smooth)
    # labels are times, placed where the transform puts them
    at <- thin$axis[[2L]]
    labels <- as.numeric(thin$axis[[3L]])
    expect_gte(length(labels), 4L)
    o <- !duplicated(pt$time)
    expect_equal(at, approx(pt$time[o], pt$x[o], labels, ties = mean)$y)
    expect_true(all(diff(at) > diff(range(pt$x)) / 20))
    expect_error(plot(pt, max.points = 0), "'max.points' must be a positive number")
})

test_that("a test without information is NA on every time scale, and so is the global one", {
    d <- rossi
    d$first <- 0
    d$first[which(d$arrest == 1 & d$week == min(d$week[d$arrest == 1]))[1L]] <- 1
    fit <- suppressWarnings(cox_fit(cbind(week, arrest) ~ age + first, data = d))
    for (transform in c("km", "rank", "identity", "log")) {
        expect_warning(test <- ph_test(fit, transform), "'first' is not defined",
                       info = transform)
        expect_true(is.na(test$table["first", "chisq"]), info = transform)
        expect_true(is.na(test$table["GLOBAL", "chisq"]), info = transform)
        expect_false(any(test$table[, "chisq"] < 0, na.rm = TRUE), info = transform)
    }
})

test_that("the weighted informations summed over the rows equal the sums over the per-time array", {
    d0 <- make_cox_data(60, 5, curve_columns)
    fit <- cox_fit(cbind(time, status) ~ x1 + x2, data = d0, weights = w, strata = g)
    d <- Noralix:::cox_design(fit)
    weights <- NULL
    weigh <- function(row_block, nb) {
        weights <<- list(seq_len(nb) / nb, (seq_len(nb) %% 3) - 1)
        weights
    }
    for (ties in c("breslow", "efron")) {
        full <- Noralix:::cox_pieces(d, NULL, ties, "schoenfeld", information = TRUE)$information
        summed <- Noralix:::cox_pieces(d, NULL, ties, "schoenfeld", information = weigh)$information
        for (l in 1:2) {
            k <- dim(full)[2L]
            want <- matrix(colSums(weights[[l]] * matrix(full, dim(full)[1L])), k, k)
            expect_equal(summed[[l]], want, tolerance = 1e-12)
        }
    }
})

# One minus the product over the event times up to t of one less the event
# weight over the weight at risk, the risk set of each time written out.
brute_km <- function(time, status, w, start = rep(-Inf, length(time))) {
    et <- sort(unique(time[status == 1 & w > 0]))
    surv <- cumprod(vapply(et, function(t)
        1 - sum(w[time == t & status == 1]) / sum(w[start < t & time >= t]), 0))
    function(t) 1 - surv[match(t, et)]
}

test_that("the km statistics are the score test over explicit risk sets, of either kind of rows", {
    rc <- make_cox_data(150, 8, diag_columns)
    rc$w[c(4, 40, 77)] <- 0
    iv <- make_cox_data(45, 3, intervals = TRUE)
    cases <- list(
        # strata of about 75 rows each, uneven weights with zeros among them
        right_censored = list(data = rc, formula = cbind(time, status) ~ x1 + x2, strata = "g",
                              weights = "w", start = NULL),
        whole_weights = list(data = transform(rc, w = round(w * 3)),
                             formula = cbind(time, status) ~ x1 + x2, strata = "g",
                             weights = "w", start = NULL),
        intervals = list(data = iv, formula = cbind(start, stop, status) ~ a + b, strata = "s",
                         weights = "w", start = "start"),
        intervals_whole = list(data = transform(iv, w = round(w * 2)),
                               formula = cbind(start, stop, status) ~ a + b, strata = "s",
                               weights = "w", start = "start"))
    for (nm in names(cases)) for (ties in c("breslow", "efron")) {
        cs <- cases[[nm]]
        dat <- cs$data
        fit <- cox_fit(cs$formula, data = dat, strata = dat[[cs$strata]],
                       weights = dat[[cs$weights]], ties = ties,
                       control = cox_control(eps = 1e-12))
        pt <- ph_test(fit)
        time <- if (is.null(cs$start)) dat$time else dat$stop
        start <- if (is.null(cs$start)) rep(-Inf, nrow(dat)) else dat$start
        gfun <- brute_km(time, dat$status, dat[[cs$weights]], start)
        x <- model.matrix(fit)
        ref <- oracle_ph_test(coef(fit), cox_data(time, dat$status, x, dat[[cs$strata]],
                                                  dat[[cs$weights]], start = start),
                              ties, gfun)
        label <- paste(nm, ties)
        expect_equal(pt$x, gfun(pt$time), tolerance = 1e-13, label = label)
        expect_equal(unname(pt$table[, "chisq"]), unname(c(ref$single, ref$global)),
                     tolerance = 1e-8, label = label)
        expect_equal(unname(pt$y), unname(unclass(residuals(fit, "scaledsch")))[, ],
                     tolerance = 1e-12, label = label)
    }
})
