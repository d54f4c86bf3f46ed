# Malformed data frames, formulas and arguments through the R interface:
# each call must return a fit or stop with an R error; under the sanitizer
# build (make sanitize) a crash or a report fails the run.

interface_fn <- function(name) {
    ns <- asNamespace("Noralix")
    if (exists(name, envir = ns, inherits = FALSE)) get(name, envir = ns) else NULL
}

interface_outcome <- function(f, args) {
    tryCatch({
        setTimeLimit(elapsed = fuzz_time_limit(), transient = TRUE)
        on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
        res <- suppressWarnings(do.call(f, args))
        if (inherits(res, "cox_fit")) "fit" else paste("returned an object of class", class(res)[1])
    }, error = function(e) {
        msg <- conditionMessage(e)
        if (grepl("elapsed time limit", msg)) "still running at the time limit"
        else if (nzchar(msg)) "error" else "an error without a message"
    })
}

interface_data <- function(n = 40) {
    fuzz_with_seed(11, data.frame(
        time = round(rexp(n), 1), status = as.integer(runif(n) < 0.7),
        x1 = rnorm(n), x2 = rnorm(n), g = factor(sample(c("a", "b", "c"), n, TRUE)),
        w = runif(n, 0.5, 2), s = sample(1:2, n, TRUE)))
}

interface_spoiled_data <- function(d) {
    n <- nrow(d)
    list(
        valid = d,
        "no rows" = d[0, ],
        "one row" = d[1, ],
        "NULL" = NULL,
        "empty list" = list(),
        "matrix" = as.matrix(d[c("time", "status", "x1", "x2")]),
        "unequal list" = list(time = d$time, status = d$status[-1], x1 = d$x1, x2 = d$x2),
        "character time" = transform(d, time = as.character(time)),
        "factor time" = transform(d, time = factor(time)),
        "negative time" = transform(d, time = -time),
        "NA time" = transform(d, time = replace(time, 3, NA)),
        "Inf time" = transform(d, time = replace(time, 3, Inf)),
        "status 2" = transform(d, status = status * 2L),
        "logical status" = transform(d, status = status == 1L),
        "NA status" = transform(d, status = NA_integer_),
        "character status" = transform(d, status = as.character(status)),
        "all censored" = transform(d, status = 0L),
        "one event" = transform(d, status = c(1L, integer(n - 1))),
        "all tied" = transform(d, time = 1),
        "NA covariate" = transform(d, x1 = NA_real_),
        "Inf covariate" = transform(d, x1 = replace(x1, 2, Inf)),
        "NaN covariate" = transform(d, x1 = replace(x1, 2, NaN)),
        "huge covariate" = transform(d, x1 = x1 * 1e300),
        "character covariate" = transform(d, x1 = as.character(x1)),
        "one-level factor" = transform(d, g = factor("a")),
        "constant covariate" = transform(d, x2 = 1),
        "collinear covariates" = transform(d, x2 = 2 * x1),
        "list column" = local({ e <- d; e$x1 <- as.list(e$x1); e }),
        "duplicated names" = local({ e <- d; names(e)[4] <- "x1"; e }),
        "negative weights" = transform(d, w = -w),
        "NA weights" = transform(d, w = replace(w, 1, NA)),
        "zero weights" = transform(d, w = 0),
        "NA strata" = transform(d, s = replace(s, 1, NA)),
        "strata per row" = transform(d, s = seq_len(n))
    )
}

interface_formulas <- list(
    cbind(time, status) ~ x1 + x2,
    cbind(time, status) ~ 1,
    cbind(time, status) ~ .,
    cbind(time, status) ~ x1 * g + offset(x2),
    cbind(time, status) ~ g,
    cbind(time, status) ~ x1 + x1,
    cbind(time, status) ~ I(x1 / 0),
    cbind(time, status) ~ log(x1),
    cbind(time, status) ~ nosuchvariable,
    time ~ x1,
    cbind(time, status, x1) ~ x2,
    ~ x1,
    cbind(time, status) ~ x1 | x2,
    "cbind(time, status) ~ x1",
    NULL,
    42
)

test_that("cox_fit returns a fit or an R error for malformed data and formulas", {
    cox_fit <- interface_fn("cox_fit")
    skip_if(is.null(cox_fit), "cox_fit is not in this build yet")
    bad <- character(0)
    datas <- interface_spoiled_data(interface_data())
    for (di in names(datas)) for (fi in seq_along(interface_formulas)) {
        args <- list(formula = interface_formulas[[fi]], data = datas[[di]])
        extra <- list(list(), list(weights = quote(w)), list(strata = quote(s)),
                      list(subset = quote(x1 > 100)), list(ties = "breslow"))[[1 + (fi %% 5)]]
        o <- interface_outcome(cox_fit, c(args, extra))
        if (!o %in% c("fit", "error"))
            bad <- c(bad, sprintf("data '%s', formula %d: %s", di, fi, o))
    }
    d <- interface_data()
    f <- cbind(time, status) ~ x1 + x2
    odd <- list(
        list(f, d, init = c(1, 2, 3)), list(f, d, init = c(NA, 0)), list(f, d, init = "a"),
        list(f, d, init = c(1e5, 0)), list(f, d, ties = "nonsense"), list(f, d, ties = NA),
        list(f, d, offset = rep(800, nrow(d))), list(f, d, offset = 1:3),
        list(f, d, weights = 1:3), list(f, d, strata = interaction(d$g, d$s)),
        list(f, d, control = list(maxiter = -1)), list(f, d, control = "none"),
        list(f, d, na.action = "na.nothing"), list(f, d, subset = rep(FALSE, nrow(d))))
    for (i in seq_along(odd)) {
        o <- interface_outcome(cox_fit, odd[[i]])
        if (!o %in% c("fit", "error")) bad <- c(bad, sprintf("argument case %d: %s", i, o))
    }
    expect(length(bad) == 0,
           paste(c("cox_fit went wrong:", utils::head(bad, 20)), collapse = "\n  "))
})

test_that("cox_fit_matrix returns a fit or an R error for malformed input", {
    cfm <- interface_fn("cox_fit_matrix")
    skip_if(is.null(cfm), "cox_fit_matrix is not in this build yet")
    d <- interface_data()
    n <- nrow(d)
    x <- cbind(x1 = d$x1, x2 = d$x2)
    base <- list(x = x, time = d$time, status = d$status)
    spoil <- list(
        valid = list(),
        "x data frame" = list(x = as.data.frame(x)), "x character" = list(x = format(x)),
        "x vector" = list(x = d$x1), "x NULL" = list(x = NULL), "x list" = list(x = as.list(d$x1)),
        "x zero columns" = list(x = x[, 0]), "x short" = list(x = x[-1, ]),
        "x NA" = list(x = replace(x, 5, NA)), "x Inf" = list(x = replace(x, 5, -Inf)),
        "x wide" = list(x = matrix(rnorm(n * (n + 3)), n)),
        "time short" = list(time = d$time[-1]), "time character" = list(time = format(d$time)),
        "time NaN" = list(time = replace(d$time, 2, NaN)), "time NULL" = list(time = NULL),
        "status factor" = list(status = factor(d$status)),
        "status 3" = list(status = d$status * 3L),
        "status short" = list(status = d$status[-1]), "status all 0" = list(status = integer(n)),
        "strata list" = list(strata = as.list(d$s)), "strata short" = list(strata = d$s[-1]),
        "strata NA" = list(strata = replace(d$s, 1, NA)), "strata factor" = list(strata = d$g),
        "weights negative" = list(weights = -d$w), "weights short" = list(weights = d$w[-1]),
        "weights Inf" = list(weights = replace(d$w, 1, Inf)),
        "offset short" = list(offset = 1:3), "offset huge" = list(offset = rep(1e308, n)),
        "init long" = list(init = 1:5), "init NaN" = list(init = c(NaN, 0)),
        "ties bad" = list(ties = 7), "control bad" = list(control = list(eps = -1)))
    bad <- character(0)
    for (k in names(spoil)) {
        args <- base
        for (a in names(spoil[[k]])) args[a] <- list(spoil[[k]][[a]])
        o <- interface_outcome(cfm, args)
        if (!o %in% c("fit", "error")) bad <- c(bad, sprintf("%s: %s", k, o))
    }
    expect(length(bad) == 0,
           paste(c("cox_fit_matrix went wrong:", utils::head(bad, 20)), collapse = "\n  "))
})
