# A table-driven mutator over the twelve arguments of coxfit6. A case is a
# seed and a list of mutation names: the seed draws a valid call, each
# mutation then spoils it in one way. Every case can be rebuilt from its
# label alone (fuzz_case_args), which is what a failure report prints.
#
# The outcome of a call must be a well-formed result list or an R error
# naming an argument; a crash or a sanitizer report ends the process, and
# the label of the case being run is then in the file named by the
# environment variable NORALIX_FUZZ_TRACE, when set.

fuzz_arg_names <- c("maxiter", "time", "status", "covar", "offset", "weights",
                    "strata", "method", "eps", "toler", "init", "scaleflag")

fuzz_with_seed <- function(seed, expr) {
    old <- if (exists(".Random.seed", globalenv(), inherits = FALSE))
        get(".Random.seed", globalenv(), inherits = FALSE)
    on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
            else assign(".Random.seed", old, envir = globalenv()))
    set.seed(seed)
    expr
}

# A valid call: n mostly above 16 so that the vectors live outside R's
# small-vector pages, where a sanitizer sees every overrun; ties from
# rounding; up to three strata, times ascending within each.
fuzz_valid_args <- function() {
    n <- if (runif(1) < 0.1) sample(1:3, 1) else sample(17:48, 1)
    p <- sample(0:3, 1, prob = c(0.1, 0.3, 0.3, 0.3))
    groups <- sort(sample(seq_len(sample(1:3, 1)), n, replace = TRUE))
    time <- round(rexp(n), 1)
    time <- unlist(lapply(split(time, groups), sort), use.names = FALSE)
    strata <- as.integer(c(diff(groups) != 0, sample(0:1, 1)))
    list(
        maxiter = 20L,
        time = time,
        status = as.integer(runif(n) < 0.7),
        covar = matrix(rnorm(n * p), n, p),
        offset = if (runif(1) < 0.5) numeric(n) else rnorm(n, sd = 0.1),
        weights = if (runif(1) < 0.5) rep(1, n) else runif(n, 0.5, 2),
        strata = strata,
        method = sample(0:1, 1),
        eps = 1e-9,
        toler = 1e-10,
        init = if (runif(1) < 0.5) numeric(p) else rnorm(p, sd = 0.1),
        scaleflag = sample(0:1, 1)
    )
}

fuzz_retype <- function(x, to) {
    if (to == "NULL") return(NULL)
    if (to == "list") return(as.list(x))
    suppressWarnings(storage.mode(x) <- to)
    x
}

fuzz_relength <- function(x, len) {
    if (len == 0) return(x[0])
    rep_len(x, len)
}

fuzz_as_double <- function(x) {
    storage.mode(x) <- "double"
    x
}

fuzz_pos <- function(x) if (length(x)) sample(length(x), 1) else integer(0)

fuzz_put <- function(x, value, everywhere = FALSE) {
    if (!length(x)) return(x)
    if (everywhere) x[] <- value else x[fuzz_pos(x)] <- value
    x
}

# name -> function(args) giving the spoiled args. Built once per session.
fuzz_mutations <- local({
    m <- list()
    add <- function(name, f) m[[name]] <<- f

    # Every argument in every other type, as a list, and absent.
    for (arg in fuzz_arg_names) local({
        a <- arg
        for (to in c("integer", "double", "logical", "character", "complex", "list", "NULL"))
            local({
                t <- to
                add(sprintf("%s:type-%s", a, t), function(args) {
                    args[a] <- list(fuzz_retype(args[[a]], t))
                    args
                })
            })
    })

    # Lengths 0, 1, one short, one long and twice n for the vectors; the
    # scalars empty and longer than one.
    for (arg in c("time", "status", "offset", "weights", "strata")) local({
        a <- arg
        add(sprintf("%s:len-0", a), function(args) {
            args[[a]] <- fuzz_relength(args[[a]], 0); args })
        add(sprintf("%s:len-1", a), function(args) {
            args[[a]] <- fuzz_relength(args[[a]], 1); args })
        add(sprintf("%s:len-short", a), function(args) {
            args[[a]] <- fuzz_relength(args[[a]], max(length(args[[a]]) - 1, 0)); args })
        add(sprintf("%s:len-long", a), function(args) {
            args[[a]] <- fuzz_relength(args[[a]], length(args[[a]]) + 1); args })
        add(sprintf("%s:len-double", a), function(args) {
            args[[a]] <- fuzz_relength(args[[a]], 2 * length(args[[a]])); args })
    })
    add("init:len-0", function(args) { args$init <- numeric(0); args })
    add("init:len-short", function(args) { args$init <- args$init[-1]; args })
    add("init:len-long", function(args) { args$init <- c(args$init, 0.5); args })
    add("init:len-huge", function(args) { args$init <- rep(0, 1e5); args })
    for (arg in c("maxiter", "method", "eps", "toler", "scaleflag")) local({
        a <- arg
        add(sprintf("%s:len-0", a), function(args) { args[[a]] <- args[[a]][0]; args })
        add(sprintf("%s:len-3", a), function(args) { args[[a]] <- rep(args[[a]], 3); args })
    })

    # The covariate matrix in the wrong shape.
    add("covar:rows-short", function(args) {
        args$covar <- args$covar[-1, , drop = FALSE]; args })
    add("covar:rows-long", function(args) {
        args$covar <- rbind(args$covar, args$covar[1, ]); args })
    add("covar:cols-0", function(args) { args$covar <- args$covar[, 0, drop = FALSE]; args })
    add("covar:transposed", function(args) { args$covar <- t(args$covar); args })
    add("covar:plain-vector", function(args) { args$covar <- as.vector(args$covar); args })
    add("covar:column-vector", function(args) {
        n <- length(args$offset)
        args$covar <- rnorm(n); args$init <- 0; args })
    add("covar:vector-short", function(args) {
        args$covar <- rnorm(max(length(args$offset) - 1, 0)); args$init <- 0; args })
    add("covar:array-3d", function(args) {
        n <- length(args$offset)
        args$covar <- array(rnorm(2 * n), c(n, 1, 2)); args$init <- c(0, 0); args })
    add("covar:wide", function(args) {
        n <- length(args$offset)
        p <- n + 5
        args$covar <- matrix(rnorm(n * p), n, p); args$init <- numeric(p); args })
    add("covar:many-columns", function(args) {
        n <- length(args$offset)
        args$covar <- matrix(rnorm(n * 120), n, 120); args$init <- numeric(120)
        args$maxiter <- 2L; args })
    add("covar:constant-column", function(args) {
        n <- length(args$offset)
        args$covar <- cbind(args$covar, 3); args$init <- c(args$init, 0); args })
    add("covar:duplicated-column", function(args) {
        n <- length(args$offset)
        x <- rnorm(n)
        args$covar <- cbind(args$covar, x, 2 * x); args$init <- c(args$init, 0, 0); args })
    add("covar:huge", function(args) { args$covar <- args$covar * 1e300; args })
    add("covar:tiny", function(args) { args$covar <- args$covar * 1e-300; args })
    add("covar:large-steps", function(args) {
        n <- length(args$offset)
        args$covar <- matrix(c(rnorm(n - 1), 1e4), n, 1); args$init <- 0
        args$status[n] <- 1L; args$scaleflag <- 0L; args })
    add("covar:dimnames", function(args) {
        if (length(args$covar))
            dimnames(args$covar) <- list(NULL, paste0("x", seq_len(ncol(args$covar))))
        args })

    # NA, NaN and infinities in every numeric argument, in one place and in
    # all places; NA and extreme values in the integer vectors.
    for (arg in c("maxiter", "time", "covar", "offset", "weights", "method", "eps", "toler",
                  "init", "scaleflag")) local({
        a <- arg
        for (v in c("NA", "NaN", "Inf", "-Inf")) local({
            value <- switch(v, "NA" = NA_real_, "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf)
            add(sprintf("%s:one-%s", a, v), function(args) {
                args[[a]] <- fuzz_put(fuzz_as_double(args[[a]]), value); args })
            add(sprintf("%s:all-%s", a, v), function(args) {
                args[[a]] <- fuzz_put(fuzz_as_double(args[[a]]), value, TRUE); args })
        })
    })
    for (arg in c("status", "strata")) local({
        a <- arg
        for (v in c("NA", "max", "min", "minus-one", "two")) local({
            value <- switch(v, "NA" = NA_integer_, "max" = .Machine$integer.max,
                            "min" = -.Machine$integer.max, "minus-one" = -1L, "two" = 2L)
            add(sprintf("%s:one-%s", a, v), function(args) {
                args[[a]] <- fuzz_put(args[[a]], value); args })
            add(sprintf("%s:all-%s", a, v), function(args) {
                args[[a]] <- fuzz_put(args[[a]], value, TRUE); args })
        })
    })

    # Huge, negative and out-of-range scalars.
    scalars <- list(
        maxiter = list(max = .Machine$integer.max, "minus-one" = -1L, min = -.Machine$integer.max,
                       zero = 0L, one = 1L, "beyond-int" = 2^31, "huge-double" = 1e300,
                       fraction = 2.7, string = "7", "bad-string" = "many", true = TRUE),
        method = list(max = .Machine$integer.max, "minus-one" = -1L, two = 2L, "beyond-int" = 2^31,
                      string = "1", true = TRUE),
        scaleflag = list(max = .Machine$integer.max, "minus-one" = -1L, two = 2L,
                         "beyond-int" = -2^31, "one-double" = 1.0, true = TRUE),
        eps = list(zero = 0, negative = -1, huge = 1e300, tiny = 5e-324, one = 1, string = "1e-4"),
        toler = list(zero = 0, negative = -1, one = 1, two = 2, huge = 1e300, tiny = 5e-324))
    for (arg in names(scalars)) for (v in names(scalars[[arg]])) local({
        a <- arg
        value <- scalars[[arg]][[v]]
        add(sprintf("%s:%s", a, v), function(args) { args[[a]] <- value; args })
    })

    # Data the fit must take or refuse cleanly.
    add("data:unsorted-times", function(args) { args$time <- rev(args$time) + 0; args })
    add("data:shuffled-times", function(args) { args$time <- sample(args$time) + 0; args })
    add("data:times-descend-in-last-stratum", function(args) {
        n <- length(args$time)
        if (n >= 2) args$time[n] <- args$time[n - 1] - 1
        args$strata[n - 1] <- 0L
        args })
    add("data:all-censored", function(args) { args$status[] <- 0L; args })
    add("data:all-events", function(args) { args$status[] <- 1L; args })
    add("data:all-tied", function(args) { args$time[] <- 1; args })
    add("data:one-stratum-per-row", function(args) { args$strata[] <- 1L; args })
    add("data:no-stratum-marks", function(args) { args$strata[] <- 0L; args })
    add("data:zero-weights", function(args) { args$weights[] <- 0; args })
    add("data:some-zero-weights", function(args) {
        args$weights[seq(1, length(args$weights), by = 2)] <- 0; args })
    add("data:negative-weights", function(args) { args$weights <- -args$weights; args })
    add("data:one-negative-weight", function(args) {
        args$weights <- fuzz_put(args$weights, -1); args })
    add("data:huge-weights", function(args) { args$weights <- args$weights * 1e300; args })
    add("data:huge-offset", function(args) { args$offset <- args$offset + 800; args })
    add("data:huge-init", function(args) { args$init <- args$init + 1e3; args })
    add("data:negative-times", function(args) { args$time <- args$time - 100; args })
    add("data:event-status-values", function(args) {
        args$status <- args$status * sample(c(-3L, 2L, 7L), length(args$status), TRUE); args })
    add("data:altrep-sequences", function(args) {
        n <- length(args$time)
        args$time <- seq(0.5, by = 1, length.out = n)
        args$status <- seq_len(n)
        args$strata <- seq_len(n)
        args })
    add("data:attributes", function(args) {
        names(args$time) <- paste0("o", seq_along(args$time))
        attr(args$weights, "note") <- "kept"
        if (length(args$init)) names(args$init) <- paste0("b", seq_along(args$init))
        args })
    add("data:factor-status", function(args) {
        # R's own sort leaks a few bytes when it refuses a list, which would
        # show in the valgrind run as if the fit had leaked.
        if (is.atomic(args$status)) args$status <- factor(args$status)
        args })
    m
})

fuzz_label <- function(seed, mutations)
    paste0("seed ", seed, if (length(mutations)) paste0(" + ", paste(mutations, collapse = " + ")))

# Rebuilds the twelve arguments of a case from its seed and mutations.
fuzz_case_args <- function(seed, mutations = character(0)) {
    fuzz_with_seed(seed, {
        args <- fuzz_valid_args()
        # A mutation that cannot apply to what earlier ones left (a factor of a
        # list, say) leaves the arguments as they were.
        for (m in mutations)
            args <- tryCatch(suppressWarnings(fuzz_mutations[[m]](args)), error = function(e) args)
        # Assigning NULL drops a list element; put every argument back in place.
        out <- stats::setNames(vector("list", length(fuzz_arg_names)), fuzz_arg_names)
        for (a in fuzz_arg_names) out[a] <- list(args[[a]])
        out
    })
}

fuzz_time_limit <- function() {
    v <- suppressWarnings(as.numeric(Sys.getenv("NORALIX_FUZZ_TIME_LIMIT", "")))
    if (is.na(v) || v <= 0) 10 else v
}

# The number of random combinations: NORALIX_FUZZ_CALLS, or the default.
fuzz_budget <- function(default = 4000L) {
    v <- suppressWarnings(as.integer(Sys.getenv("NORALIX_FUZZ_CALLS", "")))
    if (is.na(v) || v < 0) default else v
}

fuzz_invoke <- function(args, unshared) {
    a <- args
    if (unshared && is.double(a$covar)) {
        # covar + 0 is a fresh object nobody else refers to, which the fit may
        # centre in place.
        .Call("coxfit6", a$maxiter, a$time, a$status, a$covar + 0, a$offset, a$weights,
              a$strata, a$method, a$eps, a$toler, a$init, a$scaleflag, PACKAGE = "Noralix")
    } else {
        .Call("coxfit6", a$maxiter, a$time, a$status, a$covar, a$offset, a$weights,
              a$strata, a$method, a$eps, a$toler, a$init, a$scaleflag, PACKAGE = "Noralix")
    }
}

# What is wrong with a returned value, or NULL.
fuzz_result_problem <- function(res, args) {
    nm <- c("coef", "means", "u", "imat", "loglik", "sctest", "iter", "flag")
    if (!is.list(res) || !identical(names(res), nm))
        return("not a list named coef, means, u, imat, loglik, sctest, iter, flag")
    p <- NCOL(args$covar)
    want <- list(coef = c("double", length(args$init)), means = c("double", p),
                 u = c("double", p), imat = c("double", p * p), loglik = c("double", 2),
                 sctest = c("double", 1), iter = c("integer", 1), flag = c("integer", 1))
    for (k in nm) {
        if (typeof(res[[k]]) != want[[k]][1] || length(res[[k]]) != as.numeric(want[[k]][2]))
            return(sprintf("%s is %s of length %d, expected %s of length %s", k,
                           typeof(res[[k]]), length(res[[k]]), want[[k]][1], want[[k]][2]))
    }
    if (!is.null(attributes(res$imat)))
        return("imat carries attributes")
    if (!identical(names(res$coef), names(args$init)))
        return("coef does not carry the names of init")
    if (is.na(res$iter) || res$iter < 0)
        return(sprintf("iter is %s", format(res$iter)))
    if (is.na(res$flag) || (res$flag != 1000L && abs(res$flag) > p))
        return(sprintf("flag is %s with p = %d", format(res$flag), p))
    NULL
}

fuzz_error_pattern <- paste0("`(", paste(fuzz_arg_names, collapse = "|"), ")`")

# Runs one case. Returns list(outcome, problem): outcome is "result",
# "error" or "timeout"; problem is NULL or a description.
fuzz_run_case <- function(seed, mutations, unshared = FALSE) {
    label <- fuzz_label(seed, mutations)
    trace <- Sys.getenv("NORALIX_FUZZ_TRACE", "")
    if (nzchar(trace))
        writeLines(paste(label, if (unshared) "(unshared covar)"), trace)
    args <- fuzz_case_args(seed, mutations)
    before <- unserialize(serialize(args, NULL))
    outcome <- tryCatch({
        setTimeLimit(elapsed = fuzz_time_limit(), transient = TRUE)
        on.exit(setTimeLimit(elapsed = Inf), add = TRUE)
        res <- suppressWarnings(fuzz_invoke(args, unshared))
        setTimeLimit(elapsed = Inf)
        list(kind = "result", value = res)
    }, error = function(e) {
        setTimeLimit(elapsed = Inf)
        msg <- conditionMessage(e)
        list(kind = if (grepl("elapsed time limit", msg)) "timeout" else "error", value = msg)
    })

    problem <- NULL
    if (outcome$kind == "result") {
        problem <- fuzz_result_problem(outcome$value, args)
    } else if (outcome$kind == "error") {
        if (!grepl(fuzz_error_pattern, outcome$value))
            problem <- paste("error names no argument:", outcome$value)
    } else {
        limit <- suppressWarnings(as.integer(args$maxiter[1]))
        # A limit in the millions may honestly take this long.
        if (!is.na(limit) && limit <= 1000L)
            problem <- sprintf("still running after %g s with maxiter %d", fuzz_time_limit(), limit)
    }
    changed <- fuzz_arg_names[!mapply(identical, before, args[fuzz_arg_names])]
    if (length(changed))
        problem <- c(problem, paste("changed the caller's", paste(changed, collapse = ", ")))
    list(label = label, unshared = unshared, outcome = outcome$kind,
         problem = if (length(problem)) paste(problem, collapse = "; ") else NA_character_)
}

fuzz_run <- function(cases) {
    rows <- lapply(cases, function(cs) {
        r <- fuzz_run_case(cs$seed, cs$mutations, isTRUE(cs$unshared))
        data.frame(label = r$label, unshared = r$unshared, outcome = r$outcome,
                   problem = r$problem, stringsAsFactors = FALSE)
    })
    do.call(rbind, rows)
}

# Each mutation of the table on its own, over a few seeds, alternately with
# a shared and an unshared covariate matrix.
fuzz_table_cases <- function(seeds = 1:2) {
    out <- list()
    for (m in names(fuzz_mutations)) for (s in seeds)
        out[[length(out) + 1L]] <- list(seed = s, mutations = m, unshared = s %% 2 == 0)
    out
}

# Random stacks of one to three mutations.
fuzz_random_cases <- function(count, first_seed = 1000L) {
    names_ <- names(fuzz_mutations)
    lapply(seq_len(count), function(i) {
        seed <- first_seed + i
        fuzz_with_seed(seed + 7919L, {
            k <- sample(1:3, 1)
            list(seed = seed, mutations = sample(names_, k), unshared = runif(1) < 0.5)
        })
    })
}

expect_fuzz_clean <- function(runs) {
    bad <- runs[!is.na(runs$problem), , drop = FALSE]
    shown <- utils::head(bad, 20)
    expect(nrow(bad) == 0,
           paste0(nrow(bad), " of ", nrow(runs), " calls went wrong:\n",
                  paste0("  ", shown$label, ifelse(shown$unshared, " (unshared covar)", ""),
                         ": ", shown$problem, collapse = "\n")))
    invisible(runs)
}
