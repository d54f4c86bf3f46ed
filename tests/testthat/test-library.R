# The native library registers no routine: R finds coxfit6 by name in the
# library's symbol table, so the exports themselves are the interface.

exported_functions <- c("R_init_Noralix", "chinv2", "cholesky2", "chsolve2",
                        "coxfit6", "coxsafe", "dmatrix", "imatrix")

test_that("the library is loaded with no registered routine and dynamic lookup on", {
    expect_true(requireNamespace("Noralix", quietly = TRUE))
    dll <- getLoadedDLLs()[["Noralix"]]
    expect_s3_class(dll, "DLLInfo")
    expect_true(unclass(dll)$dynamicLookup)

    routines <- getDLLRegisteredRoutines("Noralix")
    expect_setequal(names(routines), c(".C", ".Call", ".Fortran", ".External"))
    expect_equal(unname(lengths(routines)), c(0L, 0L, 0L, 0L))

    # Found by lookup, so R knows nothing about its arguments.
    sym <- getNativeSymbolInfo("coxfit6", PACKAGE = "Noralix")
    expect_s3_class(sym$address, "NativeSymbol")
    expect_false(inherits(sym$address, "RegisteredNativeSymbol"))
    expect_null(sym$numParameters)
})

test_that(".Call reaches coxfit6 by name", {
    n <- 24L
    x <- matrix(sin(seq_len(n)), n, 1L)
    fit <- .Call("coxfit6", 20L, as.double(seq_len(n)), rep(c(1L, 0L, 1L), 8L), x,
                 double(n), rep(1, n), integer(n), 1L, 1e-9, 1e-9, 0, 0L,
                 PACKAGE = "Noralix")
    expect_named(fit, c("coef", "means", "u", "imat", "loglik", "sctest", "iter", "flag"))
    expect_identical(fit$flag, 1L)
})

# The type letters and names of the dynamic symbols that a library of the
# installed package defines, as nm reads them; skips where nm cannot.
defined_symbols <- function(library) {
    skip_on_os(c("windows", "mac"))
    nm <- Sys.which("nm")
    skip_if(!nzchar(nm), "nm is not available")
    libs <- system.file("libs", package = "Noralix")
    if (nzchar(.Platform$r_arch)) libs <- file.path(libs, .Platform$r_arch)
    so <- file.path(libs, paste0(library, .Platform$dynlib.ext))
    expect_true(file.exists(so))
    out <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
    fields <- strsplit(trimws(out), "[[:space:]]+")
    fields <- fields[lengths(fields) == 3L]
    list(type = vapply(fields, `[`, "", 2L), name = vapply(fields, `[`, "", 3L))
}

test_that("the installed library exports exactly the eight functions", {
    symbols <- defined_symbols("Noralix")
    type <- symbols$type
    name <- symbols$name
    is_function <- type %in% c("T", "W", "i")
    expect_setequal(name[is_function], exported_functions)
    expect_length(name[is_function], length(exported_functions))
    # No data is exported either.
    expect_identical(name[!is_function], character())
})

# The companion library is reached only through registered symbol objects:
# lookup by name is off and it exports nothing but its entry point.
test_that("the companion library registers its routines and exports only its entry", {
    dll <- getLoadedDLLs()[["NoralixCounting"]]
    expect_s3_class(dll, "DLLInfo")
    expect_false(unclass(dll)$dynamicLookup)
    routines <- getDLLRegisteredRoutines("NoralixCounting")
    expect_setequal(names(routines$.Call), c("interval_fit", "interval_risk_sets",
                                             "interval_concordance", "schoenfeld_pass",
                                             "row_order", "gathered_rows",
                                             "covariate_extremes", "permuted",
                                             "constant_vector"))
    expect_length(routines$.C, 0L)
    expect_error(getNativeSymbolInfo("interval_fit", PACKAGE = "NoralixCounting"))
    # a string .Call without PACKAGE still finds coxfit6 in Noralix first
    expect_false(is.loaded("interval_fit"))

    expect_identical(defined_symbols("NoralixCounting")$name, "R_init_NoralixCounting")
})
