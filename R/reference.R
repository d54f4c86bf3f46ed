# The covariate values that predict() subtracts before multiplying by the
# coefficients, row by row: the fit's overall means, the means of the
# stratum each row belongs to, or nothing. The means are the weighted means
# of the rows of the fit; the overall ones are those of the fit itself, so
# that the default keeps the fitted linear predictors.
prediction_centres <- function(object, reference, x, newdata)
{
    keep <- !is.na(object$coefficients)
    switch(reference,
           overall = rep(object$means[keep], each = nrow(x)),
           zero = 0,
           strata = {
               if (is.null(object$strata))
                   return(rep(object$means[keep], each = nrow(x)))
               codes <- if (is.null(newdata)) as.integer(object$strata)
                        else newdata_stratum_codes(object, newdata, x)
               stratum_means(object)[codes, , drop = FALSE]
           })
}

# Weighted covariate means of each stratum of the fit, one row per stratum
# level.
stratum_means <- function(object)
{
    d <- cox_design(object)
    sums <- rowsum(d$x * d$weights, d$strata, reorder = TRUE)
    sums / rowsum(d$weights, d$strata, reorder = TRUE)[, 1L]
}

# The stratum of each row of the prediction matrix 'x', whose rows are
# those of newdata that its na.action kept.
newdata_stratum_codes <- function(object, newdata, x)
{
    n <- NROW(newdata)
    codes <- newdata_strata(object, newdata, n, newdata_labels(newdata, n))
    if (is.null(codes))
        codes <- rep(NA_integer_, nrow(x))
    else if (nrow(x) != n)
        codes <- codes[match(rownames(x), rownames(newdata))]
    if (anyNA(codes)) {
        expr <- strata_expression(object)
        stop(gettextf("reference = \"strata\" needs the stratum of every row of 'newdata' (a column %s%s)",
                      sQuote("strata", FALSE),
                      if (is.null(expr)) "" else paste(" or the variables of",
                                                       sQuote(deparse1(expr), FALSE))),
             call. = FALSE)
    }
    codes
}
