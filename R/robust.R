# Sandwich variance: the weighted dfbeta residuals, summed within clusters
# (every row its own cluster without one), crossed with themselves; formed
# as var %*% (cross product of the weighted score sums) %*% var. 'x' is
# the model matrix when the caller still has it, saving its reconstruction.
cox_robust_var <- function(fit, x = NULL)
{
    d <- robust_design(fit, x)
    score <- cox_pieces(d, NULL, fit$ties, "score")$score
    meat <- crossprod(cluster_sums(weight_rows(score, d$weights), fit$cluster))
    # on weights divided by 'by' the meat is divided by by^2: the variance
    # taken on the same scale gives the caller's sandwich exactly
    bread <- if (d$weight_scale == 1) fit$var else fit$var * d$weight_scale
    v <- bread %*% meat %*% bread
    v <- (v + t(v)) / 2
    dimnames(v) <- list(names(d$coef), names(d$coef))
    v
}

# Robust score test at the initial coefficients: the score there against the
# empirical variance of its cluster sums.
cox_robust_score_test <- function(fit, x = NULL, init = NULL)
{
    d <- robust_design(fit, x)
    k <- length(d$coef)
    if (k == 0L)
        return(0)
    b0 <- if (is.null(init)) numeric(k) else init[!is.na(fit$coefficients)]
    L <- weight_rows(cox_pieces(d, b0, fit$ties, "score")$score, d$weights)
    u <- colSums(L)
    B <- crossprod(cluster_sums(L, fit$cluster))
    tryCatch(drop(crossprod(u, solve(B, u))), error = function(e) NA_real_)
}

robust_design <- function(fit, x)
{
    if (!is.null(x))
        fit$x <- x
    cox_design(fit, intervals = TRUE)
}

cluster_sums <- function(m, cluster)
{
    if (is.null(cluster))
        return(m)
    rowsum(m, match(cluster, unique(cluster)), reorder = FALSE)
}
