cox_control <- function(eps = 1e-9, toler = 1e-11, maxiter = 20L, scale = TRUE)
{
    positive_number <- function(value, name) {
        if (!is.numeric(value) || length(value) != 1L || !is.finite(value) || value <= 0)
            stop(gettextf("'%s' must be a single positive number, not %s", name,
                          describe_value(value)), call. = FALSE)
        as.double(value)
    }
    eps <- positive_number(eps, "eps")
    if (eps >= 1)
        stop(gettextf("'eps' must be below 1 (it is a relative change of the log partial likelihood), not %s",
                      format(eps)), call. = FALSE)
    toler <- positive_number(toler, "toler")
    if (toler >= 1)
        stop(gettextf("'toler' must be below 1, not %s", format(toler)), call. = FALSE)
    if (!is.numeric(maxiter) || length(maxiter) != 1L || !is.finite(maxiter) ||
        maxiter < 0 || maxiter != round(maxiter) || maxiter > .Machine$integer.max - 1e6)
        stop(gettextf("'maxiter' must be a single non-negative whole number, not %s",
                      describe_value(maxiter)), call. = FALSE)
    check_flag(scale, "scale")
    list(eps = eps, toler = toler, maxiter = as.integer(maxiter), scale = scale)
}
