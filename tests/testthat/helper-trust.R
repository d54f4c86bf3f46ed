# The table of calls that once returned a wrong answer without a word. Each
# row says what the call must now do: give a value that an independent
# computation confirms, warn, or stop, with the message matching a pattern.
# The rows live in helper-trust-*.R, one file per area of the interface; the
# runner below is shared.
#
#   trust_case(name, run, outcome, pattern, check)
#     run      a function of no arguments making the call
#     outcome  "value" (no warning, no error), "warning" or "error"
#     pattern  regular expression the warning or error message must match
#     check    for "value" and "warning": a function of the result that
#              makes its own expectations (compared with an independent
#              computation wherever there is one)
trust_case <- function(name, run, outcome = c("value", "warning", "error"),
                       pattern = NULL, check = NULL)
{
    outcome <- match.arg(outcome)
    list(name = name, run = run, outcome = outcome, pattern = pattern, check = check)
}

run_trust_case <- function(case)
{
    result <- NULL
    if (case$outcome == "error") {
        expect_error(case$run(), case$pattern)
        return(invisible())
    }
    if (case$outcome == "warning") {
        messages <- character(0)
        result <- withCallingHandlers(case$run(), warning = function(w) {
            messages <<- c(messages, conditionMessage(w))
            invokeRestart("muffleWarning")
        })
        expect_true(length(messages) > 0L, info = "expected a warning, got none")
        if (!is.null(case$pattern))
            expect_true(any(grepl(case$pattern, messages)),
                        info = paste("warnings were:", paste(messages, collapse = " | ")))
    } else {
        expect_no_warning(result <- case$run())
    }
    if (!is.null(case$check))
        case$check(result)
    invisible(result)
}

# Every area adds its rows by defining trust_cases_<area>() in its own
# helper file; the table is whatever of them exist.
trust_table <- function()
{
    areas <- ls(envir = environment(trust_table), pattern = "^trust_cases_")
    unlist(lapply(sort(areas), function(f) get(f, mode = "function")()), recursive = FALSE)
}
