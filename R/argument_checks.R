# The checks of the arguments every interface shares, with one wording: the
# message names the argument, says what it must be and what it was, e.g.
# "'time' must be a numeric vector of length 432, not an integer vector of
# length 10". Each returns the value in the form the fit uses.

describe_value <- function(value)
{
    if (is.null(value))
        return("NULL")
    if (is.function(value))
        return("a function")
    if (is.data.frame(value))
        return(sprintf("a data frame with %d rows and %d columns", nrow(value), ncol(value)))
    if (is.factor(value))
        return(if (length(value) == 1L) sprintf("%s (factor)", format(value))
               else sprintf("a factor of length %d", length(value)))
    if (is.atomic(value) && is.matrix(value))
        return(sprintf("%s matrix with %d %s and %d %s", with_article(typeof(value)),
                       nrow(value), ngettext(nrow(value), "row", "rows"), ncol(value),
                       ngettext(ncol(value), "column", "columns")))
    if (is.atomic(value) && length(value) == 1L)
        return(sprintf("%s (%s)", format(value), class(value)[1L]))
    if (is.atomic(value) && is.null(attr(value, "class")))
        return(sprintf("%s vector of length %d", with_article(typeof(value)), length(value)))
    if (is.list(value) && is.null(attr(value, "class")))
        return(sprintf("a list of length %d", length(value)))
    sprintf("an object of class \"%s\" and length %d", class(value)[1L], length(value))
}

with_article <- function(word)
    paste(if (substr(word, 1L, 1L) %in% c("a", "e", "i", "o", "u")) "an" else "a", word)

# One value per observation: a numeric vector of length n (a one-column
# matrix counts as one), returned without attributes; 'logical' also
# allows TRUE/FALSE, as a status may be given.
check_data_vector <- function(value, name, n, logical = FALSE)
{
    ok_type <- is.numeric(value) || (logical && is.logical(value))
    ok_shape <- length(dim(value)) <= 1L || (length(dim(value)) == 2L && dim(value)[2L] == 1L)
    if (!ok_type || !ok_shape || length(value) != n)
        stop(gettextf("'%s' must be a %s vector of length %d, not %s", name,
                      if (logical) "numeric or logical" else "numeric", n,
                      describe_value(value)), call. = FALSE)
    if (!is.null(attributes(value)))
        attributes(value) <- NULL
    value
}

# Stops at the first value that is NA, NaN or infinite. A finite sum
# settles it in one pass; the sum can also overflow for huge finite values,
# hence the exact look only then.
check_finite_values <- function(value, name)
{
    if (!is.finite(sum(value)) && !all(is.finite(value))) {
        i <- which(!is.finite(value))[1L]
        stop(gettextf("'%s' must be finite, but observation %d is %s", name, i,
                      format(value[i])), call. = FALSE)
    }
    invisible(value)
}

# A grouping of the observations (strata, clusters): a vector or factor of
# length n without missing values.
check_grouping <- function(value, name, n)
{
    if ((!is.null(dim(value)) && !is.factor(value)) || !is.atomic(value) || length(value) != n)
        stop(gettextf("'%s' must be a vector or factor of length %d, not %s%s", name, n,
                      describe_value(value),
                      if (!is.null(dim(value))) "; combine several grouping variables with interaction()"
                      else ""), call. = FALSE)
    if (anyNA(value))
        stop(gettextf("'%s' must not contain missing values, but observation %d is NA",
                      name, which(is.na(value))[1L]), call. = FALSE)
    value
}

check_flag <- function(value, name)
{
    if (!is.logical(value) || length(value) != 1L || is.na(value))
        stop(gettextf("'%s' must be TRUE or FALSE, not %s", name, describe_value(value)),
             call. = FALSE)
    value
}

check_level <- function(value, name = "conf.level")
{
    if (!is.numeric(value) || length(value) != 1L || !(value > 0 && value < 1))
        stop(gettextf("'%s' must be a single number between 0 and 1, not %s", name,
                      describe_value(value)), call. = FALSE)
    value
}
