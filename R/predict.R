predict.cox_fit <- function(object, newdata, type = c("lp", "risk", "terms", "survival", "expected"),
                            se.fit = FALSE, times, terms = NULL, na.action = na.pass,
                            reference = c("overall", "strata", "zero"), ...)
{
    type <- match_choice(type, eval(formals()$type), "type")
    reference <- match_choice(reference, eval(formals()$reference), "reference")
    check_fit_object(object)
    if (type == "survival")
        return(cox_predict_survival(object, newdata, times, se.fit = se.fit,
                                    na.action = na.action, ...))
    if (type == "expected")
        return(cox_predict_expected(object, newdata, se.fit = se.fit, na.action = na.action,
                                    ...))
    check_dots(..., .method_name = "predict")
    check_flag(se.fit, "se.fit")

    keep <- !is.na(object$coefficients)
    beta <- object$coefficients[keep]
    training <- missing(newdata) || is.null(newdata)
    if (training && type == "lp" && !se.fit && reference == "overall")
        return(napredict(object$na.action, object$linear.predictors))

    if (training) {
        design <- cox_design(object, intervals = TRUE)
        x <- design$x
        offset <- design$offset
        rn <- names(object$linear.predictors)
        omit <- object$na.action
    } else {
        nd <- new_design(object, newdata)
        na <- newdata_na(nd$missing, nd$labels, na.action)
        x <- nd$x[na$keep, keep, drop = FALSE]
        offset <- nd$offset[na$keep]
        rn <- rownames(x)
        omit <- na$omit
    }
    xc <- x - prediction_centres(object, reference, x, if (training) NULL else newdata)
    v <- vcov(object, complete = FALSE)

    if (type == "terms") {
        assign <- if (is.null(object$assign)) seq_along(object$coefficients) else object$assign
        labels <- if (is.null(object$terms)) names(object$coefficients)
                  else attr(object$terms, "term.labels")
        assign <- assign[keep]
        chosen <- if (is.null(terms)) seq_along(labels)
                  else if (is.character(terms)) match(terms, labels) else terms
        if (anyNA(chosen) || any(chosen < 1L | chosen > length(labels)))
            stop(gettextf("'terms' must name terms of the model (%s)",
                          paste(labels, collapse = ", ")), call. = FALSE)
        fit <- matrix(0, nrow(xc), length(chosen), dimnames = list(rn, labels[chosen]))
        se <- fit
        for (i in seq_along(chosen)) {
            cols <- which(assign == chosen[i])
            if (length(cols) == 0L)
                next
            xi <- xc[, cols, drop = FALSE]
            fit[, i] <- xi %*% beta[cols]
            if (se.fit)
                se[, i] <- sqrt(rowSums((xi %*% v[cols, cols, drop = FALSE]) * xi))
        }
        attr(fit, "constant") <- 0
        fit <- napredict(omit, fit)
        se <- napredict(omit, se)
        return(if (se.fit) list(fit = fit, se.fit = se) else fit)
    }

    lp <- if (length(beta)) drop(xc %*% beta) else numeric(nrow(xc))
    lp <- lp + offset
    names(lp) <- rn
    se <- NULL
    if (se.fit) {
        se <- if (length(beta)) sqrt(rowSums((xc %*% v) * xc)) else numeric(nrow(xc))
        names(se) <- rn
    }
    if (type == "risk") {
        lp <- exp(lp)
        if (se.fit)
            se <- se * lp
    }
    lp <- napredict(omit, lp)
    if (se.fit)
        se <- napredict(omit, se)
    if (se.fit) list(fit = lp, se.fit = se) else lp
}

# Model matrix (all columns, uncentred) and offset of every row of new data,
# built the way the fit built its own, with the rows' missing values (one
# column per variable) and labels.
new_design <- function(object, newdata)
{
    if (is.null(object$terms)) {
        nm <- names(object$coefficients)
        x <- if (is.data.frame(newdata)) as.matrix(newdata) else newdata
        if (is.null(dim(x)) && length(nm) == 1L)
            x <- matrix(x, ncol = 1L, dimnames = list(NULL, nm))
        if (!is.matrix(x) || !is.numeric(x) || is.null(colnames(x)) || !all(nm %in% colnames(x)))
            stop(gettextf("'newdata' must be a numeric matrix with columns %s",
                          paste(sQuote(nm, FALSE), collapse = ", ")), call. = FALSE)
        x <- x[, nm, drop = FALSE]
        storage.mode(x) <- "double"
        return(list(x = x, offset = numeric(nrow(x)), missing = frame_missing(x),
                    labels = newdata_labels(newdata, nrow(x))))
    }
    tt <- delete.response(object$terms)
    mf <- model.frame(tt, newdata, na.action = na.pass, xlev = object$xlevels)
    if (!is.null(cl <- attr(tt, "dataClasses")))
        .checkMFClasses(cl, mf)
    x <- cox_model_matrix(tt, mf, object$contrasts)
    offset <- rep.int(0, nrow(x))
    if (!is.null(off <- attr(tt, "offset")))
        for (i in off)
            offset <- offset + eval(attr(tt, "variables")[[i + 1L]], newdata,
                                    environment(tt))
    if (!is.null(object$call$offset))
        offset <- offset + eval(object$call$offset, newdata, environment(tt))
    missing <- frame_missing(mf)
    if (anyNA(offset))
        missing <- cbind(missing, offset = is.na(offset))
    list(x = x, offset = offset, missing = missing, labels = newdata_labels(newdata, nrow(x)))
}
