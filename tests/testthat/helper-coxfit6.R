# Plumbing of the coxfit6 tests: the native arguments of a cox_data() set,
# the call with arguments replaced by name, and the stratum labels of marks.

# The oracle's name for a native method code: 0 is Breslow, anything else Efron.
method_name <- function(method) if (method == 0) "breslow" else "efron"

# The .Call arguments of coxfit6 for a data set: rows sorted by stratum and
# time, and strata turned into marks (1 on the last row of every stratum).
# The result is a named list in the order of the native argument list, so a
# test can replace one argument by name.
coxfit6_args <- function(data, init = NULL, method = 0L, maxiter = 25L, eps = 1e-9,
                         toler = 1e-9, scaleflag = 0L) {
    ord <- order(data$strata, data$time)
    lab <- data$strata[ord]
    n <- length(ord)
    marks <- as.integer(c(lab[-1] != lab[-n], TRUE))
    p <- ncol(data$x)
    list(maxiter = as.integer(maxiter),
         time = data$time[ord],
         status = data$status[ord],
         covar = data$x[ord, , drop = FALSE],
         offset = data$offset[ord],
         weights = data$weights[ord],
         strata = marks,
         method = as.integer(method),
         eps = as.double(eps),
         toler = as.double(toler),
         init = if (is.null(init)) numeric(p) else as.double(init),
         scaleflag = as.integer(scaleflag))
}

# Runs coxfit6 on an argument list, with any argument replaced by name.
call_coxfit6 <- function(args, ...) {
    changes <- list(...)
    for (nm in names(changes)) args[[nm]] <- changes[[nm]]
    do.call(.Call, c(list("coxfit6"), unname(args), list(PACKAGE = "Noralix")))
}

# Stratum labels that a vector of marks describes: a value of exactly 1 ends
# a stratum, and the last row always does.
labels_from_marks <- function(marks) {
    n <- length(marks)
    c(0L, cumsum(marks[-n] == 1L))
}
