# The response, groups, strata and weights of a Kaplan-Meier or log-rank
# formula, cbind(time, status) ~ group1 + group2 (or ~ 1), from the call of
# the user-level function, evaluated as the modelling functions evaluate
# theirs. Every variable on the right is a grouping variable; the groups are
# the combinations present in the data. A strata() term gives the strata
# where the caller takes them ('strata' among args) and is one more grouping
# variable otherwise. The response is read by one function; a three-column
# one adds the entry times as 'start' (NULL for right-censored rows).
group_frame <- function(call, formula, env, args)
{
    if (missing(formula) || !inherits(formula, "formula") || length(formula) != 3L)
        stop("'formula' must be a two-sided formula such as cbind(time, status) ~ group",
             call. = FALSE)
    built <- build_model_frame(call, formula, env, args)
    mf <- built$frame
    specials <- built$specials
    if (!is.null(specials$cluster))
        stop("cluster() has no place in this formula: the estimate treats every row as independent",
             call. = FALSE)
    mt <- specials$terms
    if (length(attr(mt, "term.labels")) && any(attr(mt, "order") > 1L))
        stop("the right-hand side of 'formula' must list grouping variables joined by +, without interactions",
             call. = FALSE)
    vars <- as.list(mf[attr(mt, "term.labels")])
    variables <- names(vars)
    strata <- mf[["(strata)"]]
    if ("strata" %in% args) {
        strata <- special_or_argument(strata, specials$strata, "strata")
    } else if (!is.null(specials$strata)) {
        inner <- vapply(as.list(specials$info$strata)[-1L], deparse1, "")
        vars[["(strata)"]] <- strata_groups(specials$strata, inner)
        variables <- c(variables, inner)
    }
    response <- frame_response(formula, model.response(mf))
    n <- length(response$time)
    checked <- check_fit_data(matrix(0, n, 0L), response$time, response$status,
                              strata, model.weights(mf), NULL, NULL,
                              labels = list(time = response$labels[1L],
                                            status = response$labels[2L],
                                            strata = "strata", weights = "weights",
                                            offset = "offset"))
    start <- if (!is.null(response$start))
        check_interval_start(response$start, checked$time, response$start_label,
                             response$labels[1L])
    group <- combine_groups(vars, n)
    list(time = checked$time, status = checked$status, weights = checked$weights,
         strata = checked$strata, group = group, start = start,
         variables = variables, na.action = attr(mf, "na.action"))
}

# One factor of the combinations of the grouping variables, labelled
# "name=value, name=value" in the order of the variables' levels; a single
# level "all" without grouping variables. A variable of class
# "labelled_groups" brings its labels along.
combine_groups <- function(vars, n)
{
    if (length(vars) == 0L)
        return(factor(rep.int("all", n)))
    parts <- lapply(names(vars), function(nm) {
        v <- vars[[nm]]
        if (!is.null(dim(v)))
            stop(gettextf("grouping variable '%s' must be a vector or factor, not a matrix", nm),
                 call. = FALSE)
        if (inherits(v, "labelled_groups"))
            return(list(codes = v$codes, labels = v$labels, size = length(v$labels)))
        f <- factor(v)
        list(codes = as.integer(f), labels = paste0(nm, "=", levels(f)),
             size = nlevels(f))
    })
    key <- rep.int(1, n)
    for (p in parts)
        key <- (key - 1) * p$size + p$codes
    present <- sort(unique(key))
    labels <- vapply(present, function(k) {
        k <- k - 1
        out <- character(length(parts))
        for (i in rev(seq_along(parts))) {
            out[i] <- parts[[i]]$labels[k %% parts[[i]]$size + 1]
            k <- k %/% parts[[i]]$size
        }
        paste(out, collapse = ", ")
    }, "")
    code_factor(match(key, present), labels)
}

# The groups of a strata() term labelled by the variables inside it, as
# "a=1, b=x", where its levels split into one value per variable; by the
# whole term otherwise.
strata_groups <- function(f, inner)
{
    lev <- levels(f)
    split <- strsplit(lev, ", ", fixed = TRUE)
    labels <- if (all(lengths(split) == length(inner)))
                  vapply(split, function(v) paste(inner, v, sep = "=", collapse = ", "), "")
              else paste0("strata(", paste(inner, collapse = ", "), ")=", lev)
    structure(list(codes = as.integer(f), labels = labels), class = "labelled_groups")
}

# The design of a risk-set table over the given data with every risk score
# 1, so that its sums are weighted counts; x holds indicator columns when
# per-group totals are wanted, 'start' the entry times of (start, stop]
# rows. The weights are divided by their power of two, as a fit's are.
risk_set_design <- function(time, status, strata, weights, x = NULL, start = NULL)
{
    n <- length(time)
    if (is.null(x))
        x <- matrix(0, n, 0L)
    k <- ncol(x)
    by <- weight_scale(weights)
    w <- if (is.null(weights)) rep.int(1, n) else if (by == 1) weights else weights / by
    # the companion's walk sums the covariates centred at their weighted
    # means, as a fit's are
    means <- if (k && !is.null(start)) unname(colSums(x * w)) / sum(w) else numeric(k)
    list(x = x, time = as.double(time), status = as.integer(status),
         start = if (!is.null(start)) as.double(start),
         strata = if (is.null(strata)) rep.int(1L, n) else as.integer(strata),
         weights = w, weight_scale = by, offset = numeric(n), lp = numeric(n), means = means,
         coef = numeric(k))
}
