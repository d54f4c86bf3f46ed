cox_robust_var <- function(fit)
{
    stop("robust variance is not available yet", call. = FALSE)
}
