# Missing values in newdata, handled one way by every kind of prediction.
# 'missing' is a logical matrix, one row per row of newdata and one column
# per variable a prediction uses; 'labels' are the row names. The rows to
# compute are the complete ones; 'omit' (NULL when nothing is missing) is
# what napredict() needs to give the others back: dropped under na.omit,
# padded with NA under na.exclude and na.pass. An na.action that refuses
# missing values (na.fail) gets an error naming the row.
newdata_na <- function(missing, labels, na.action)
{
    bad <- rowSums(missing) > 0
    n <- length(bad)
    if (!any(bad))
        return(list(keep = rep.int(TRUE, n), omit = NULL))
    act <- if (is.function(na.action)) na.action
           else if (is.character(na.action) && length(na.action) == 1L)
               get0(na.action, mode = "function")
    if (!is.function(act))
        stop(gettextf("'na.action' must be a function such as na.pass, na.omit, na.exclude or na.fail, not %s",
                      describe_value(na.action)), call. = FALSE)
    first <- which(bad)[1L]
    probe <- data.frame(row = ifelse(bad, NA_real_, 0))
    kept <- tryCatch(act(probe), error = function(e) NULL)
    if (is.null(kept))
        stop(gettextf("row %s of 'newdata' has a missing value in %s; with na.action = na.pass such rows give NA, with na.omit they are left out",
                      sQuote(labels[first], FALSE),
                      paste(sQuote(colnames(missing)[missing[first, ]], FALSE), collapse = ", ")),
             call. = FALSE)
    # only the kind of omission is taken from na.action: the rows are the
    # incomplete ones in any case
    marked <- attr(kept, "na.action")
    omit <- structure(which(bad), names = labels[bad],
                      class = if (is.null(marked)) "exclude" else class(marked))
    list(keep = !bad, omit = omit)
}

# The rows of a model frame (or a matrix of covariates) with a missing value,
# one column per variable.
frame_missing <- function(frame)
{
    n <- NROW(frame)
    if (is.matrix(frame)) {
        out <- is.na(frame)
        dimnames(out) <- list(NULL, colnames(frame))
        return(out)
    }
    out <- matrix(FALSE, n, length(frame), dimnames = list(NULL, names(frame)))
    for (j in seq_along(frame)) {
        v <- frame[[j]]
        out[, j] <- if (is.matrix(v)) rowSums(is.na(v)) > 0 else is.na(v)
    }
    out
}

# Row names of newdata as labels, the row numbers where it has none.
newdata_labels <- function(newdata, n)
{
    rn <- if (is.data.frame(newdata) || is.matrix(newdata)) rownames(newdata) else NULL
    if (is.null(rn) || length(rn) != n) as.character(seq_len(n)) else rn
}
