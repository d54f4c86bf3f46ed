cox_baseline <- function(fit, centered = TRUE)
{
    check_cox_fit(fit, "fit")
    check_flag(centered, "centered")
    pieces <- curve_pieces(fit, covariates = FALSE)
    hazard <- pieces$hazard
    cumhaz <- pieces$cumhaz
    if (!centered && length(pieces$coef)) {
        shift <- exp(-sum(pieces$means * pieces$coef))
        hazard <- hazard * shift
        cumhaz <- cumhaz * shift
    }
    out <- data.frame(time = pieces$time, n.risk = pieces$n.risk, n.event = pieces$n.event,
                      wt.event = pieces$wt.event, hazard = hazard, cumhaz = cumhaz,
                      surv = exp(-cumhaz))
    if (!is.null(pieces$strata_levels))
        out <- cbind(strata = code_factor(pieces$strata, pieces$strata_levels), out)
    attr(out, "centered") <- centered
    out
}

check_cox_fit <- function(fit, name)
{
    if (!inherits(fit, "cox_fit"))
        stop(gettextf("'%s' must be a fit made by cox_fit() or cox_fit_matrix(), not %s",
                      name, describe_value(fit)), call. = FALSE)
    invisible(fit)
}
