cox_survival <- function(fit, newdata, times, conf.int = 0.95,
                         conf.type = c("log", "log-log", "plain"), na.action = na.pass)
{
    check_cox_fit(fit, "fit")
    conf.type <- match.arg(conf.type)
    level <- check_conf_level(conf.int)
    times <- if (missing(times)) NULL else check_times(times)
    pieces <- curve_pieces(fit)
    profiles <- curve_profiles(fit, if (missing(newdata)) NULL else newdata)
    profiles <- profiles_na(profiles, na.action)
    out <- survival_table(pieces, profiles, times, level, conf.type)
    out$call <- match.call()
    out$ties <- fit$ties
    out
}

# Curves of every profile, one per stratum the profile belongs to, at the event
# times of the stratum or at 'times'. The object keeps the slim per-stratum
# sums so that summary() can evaluate it at other times without the fit.
survival_table <- function(pieces, profiles, times, level, conf.type)
{
    codes <- pieces$stratum_codes
    np <- nrow(profiles$x)
    curve_profile <- rep.int(seq_len(np), ifelse(is.na(profiles$strata), length(codes), 1L))
    # profiles are numbered by their rows of newdata, also when some were left out
    profile_row <- if (is.null(profiles$row)) seq_len(np) else profiles$row
    curve_stratum <- unlist(lapply(seq_len(np), function(i)
        if (is.na(profiles$strata[i])) codes else profiles$strata[i]), use.names = FALSE)
    nc <- length(curve_profile)
    labels <- curve_labels(profiles, curve_profile, curve_stratum, pieces)

    beta <- pieces$coef
    zc <- profiles$x - rep(unname(pieces$means), each = np)
    eta <- if (length(beta)) drop(zc %*% beta) + profiles$offset else profiles$offset
    z <- if (is.null(level)) NA_real_ else qnorm(1 - (1 - level) / 2)

    columns <- vector("list", nc)
    info <- data.frame(curve = labels, profile = profile_row[curve_profile],
                       n = 0L, events = 0L, median = NA_real_, median.lower = NA_real_,
                       median.upper = NA_real_, end = NA_real_, stringsAsFactors = FALSE)
    times_of <- lapply(codes, function(s) stratum_times(pieces, s))
    for (j in seq_len(nc)) {
        s <- curve_stratum[j]
        i <- curve_profile[j]
        g <- stratum_groups(pieces, s)
        st <- times_of[[match(s, codes)]]
        info$n[j] <- length(st)
        info$events[j] <- sum(pieces$n.event[g])
        info$end[j] <- st[length(st)]
        et <- pieces$time[g]
        if (is.null(times)) {
            full <- add_band(curve_values(pieces, zc[i, ], eta[i], g), z, conf.type)
            info$median[j] <- first_below(et, full$surv)
            if (!is.null(level)) {
                info$median.lower[j] <- first_below(et, full$lower)
                info$median.upper[j] <- first_below(et, full$upper)
            }
            columns[[j]] <- c(list(time = et, n.risk = pieces$n.risk[g],
                                   n.event = pieces$n.event[g]), full)
        } else {
            # row 0 stands for "before the first event": survival 1, no spread
            at <- findInterval(times, et)
            picked <- add_band(curve_values(pieces, zc[i, ], eta[i], c(0L, g)[at + 1L]), z,
                               conf.type)
            beyond <- times > info$end[j]
            picked <- lapply(picked, function(v) { v[beyond] <- NA; v })
            ev_cum <- c(0, cumsum(pieces$n.event[g]))[at + 1L]
            columns[[j]] <- c(list(time = times,
                                   n.risk = pieces_at_risk(pieces, s, times),
                                   n.event = as.integer(diff(c(0, ev_cum)))), picked)
        }
    }
    rows <- vapply(columns, function(cl) length(cl$time), 1L)
    table <- data.frame(curve = code_factor(rep.int(seq_len(nc), rows), labels),
                        profile = rep.int(profile_row[curve_profile], rows))
    if (!is.null(pieces$strata_levels))
        table$strata <- code_factor(rep.int(curve_stratum, rows), pieces$strata_levels)
    for (name in names(columns[[1L]]))
        table[[name]] <- unlist(lapply(columns, `[[`, name), use.names = FALSE)
    if (!is.null(pieces$strata_levels))
        info$strata <- code_factor(curve_stratum, pieces$strata_levels)
    structure(list(table = table, curves = info, conf.int = level, conf.type = conf.type,
                   times = times, pieces = pieces, profiles = profiles,
                   curve_stratum = curve_stratum),
              class = "cox_survival")
}

# Cumulative hazard, survival and their standard errors of one centred
# profile at event-table rows 'idx' (0: before the stratum's first event).
curve_values <- function(pieces, zc, eta, idx, se = TRUE)
{
    m <- length(idx)
    i <- which(idx > 0L)
    j <- idx[i]
    spread <- if (length(i) == m) identity
              else function(v) {
                  out <- numeric(m)
                  out[i] <- v
                  out
              }
    Hj <- pieces$cumhaz[j]
    risk <- exp(eta)
    cumhaz <- risk * spread(Hj)
    out <- list(cumhaz = cumhaz)
    if (se) {
        v <- pieces$var1[j]
        if (length(pieces$coef)) {
            V <- pieces$var
            A <- pieces$dxbar_v[j, , drop = FALSE]
            if (is.matrix(zc)) {
                zj <- zc[i, , drop = FALSE]
                zvz <- rowSums((zj %*% V) * zj)
                zva <- rowSums(A * zj)
            } else {
                zvz <- sum((V %*% zc) * zc)
                zva <- drop(A %*% zc)
            }
            v <- v + pmax(Hj^2 * zvz - 2 * Hj * zva + pieces$dxbar_q[j], 0)
        }
        out$se.cumhaz <- risk * spread(sqrt(v))
    }
    out$surv <- exp(-cumhaz)
    if (se)
        out$se.surv <- out$surv * out$se.cumhaz
    out
}

add_band <- function(values, z, conf.type)
{
    if (is.na(z))
        return(values)
    s <- values$surv
    se <- values$se.cumhaz
    H <- values$cumhaz
    band <- switch(conf.type,
        "log" = list(lower = s * exp(-z * se), upper = pmin(s * exp(z * se), 1)),
        "log-log" = {
            spread <- ifelse(H > 0, z * se / H, 0)
            list(lower = s^exp(spread), upper = s^exp(-spread))
        },
        "plain" = list(lower = pmax(s - z * s * se, 0), upper = pmin(s + z * s * se, 1)))
    c(values, band)
}

first_below <- function(time, curve)
{
    hit <- which(curve <= 0.5)
    if (length(hit)) time[hit[1L]] else NA_real_
}

# The covariate profiles of the curves: the non-aliased model-matrix columns
# (uncentred), offsets, the stratum of each row when newdata gives it (NA:
# every stratum; 'strata_given' says whether it does), curve labels, and for
# newdata the missing values of every row (see newdata_na()) and its labels.
curve_profiles <- function(fit, newdata)
{
    keep <- !is.na(fit$coefficients)
    if (is.null(newdata)) {
        means <- fit$means[keep]
        x <- matrix(means, 1L, length(means), dimnames = list(NULL, names(means)))
        return(list(x = x, offset = 0, strata = NA_integer_, labels = NULL, means = TRUE))
    }
    if (!is.data.frame(newdata) && !is.matrix(newdata) && !is.list(newdata))
        stop(gettextf("'newdata' must be a data frame, not %s", describe_value(newdata)),
             call. = FALSE)
    covariates <- newdata
    if (is.null(fit$terms) && is.data.frame(newdata))
        covariates <- newdata[intersect(names(fit$coefficients), names(newdata))]
    nd <- new_design(fit, covariates)
    x <- nd$x[, keep, drop = FALSE]
    if (nrow(x) == 0L)
        stop("'newdata' must have at least one row", call. = FALSE)
    strata <- newdata_strata(fit, newdata, nrow(x), nd$labels)
    missing <- nd$missing
    given <- !is.null(strata)
    if (!given)
        strata <- rep.int(NA_integer_, nrow(x))
    else if (anyNA(strata))
        missing <- cbind(missing, strata = is.na(strata))
    rn <- rownames(newdata)
    labels <- if (is.null(rn) || identical(rn, as.character(seq_len(nrow(x))))) NULL else rn
    list(x = x, offset = as.double(nd$offset), strata = strata, labels = labels, means = FALSE,
         strata_given = given, missing = missing, row_labels = nd$labels)
}

# Profiles with missing values as na.action says: left out (their curves
# then missing from the result) or kept as curves of NA.
profiles_na <- function(profiles, na.action)
{
    if (is.null(profiles$missing))
        return(profiles)
    na <- newdata_na(profiles$missing, profiles$row_labels, na.action)
    profiles$missing <- NULL
    profiles$row_labels <- NULL
    profiles$row <- seq_along(na$keep)
    if (is.null(na$omit))
        return(profiles)
    if (inherits(na$omit, "omit")) {
        keep <- na$keep
        if (!any(keep))
            stop("'newdata' has no row without missing values", call. = FALSE)
        profiles$x <- profiles$x[keep, , drop = FALSE]
        profiles$offset <- profiles$offset[keep]
        profiles$strata <- profiles$strata[keep]
        profiles$labels <- profiles$labels[keep]
        profiles$row <- profiles$row[keep]
    } else {
        profiles$x[!na$keep, ] <- NA
        profiles$offset[!na$keep] <- NA
    }
    profiles
}

# Stratum codes of the rows of newdata: from a column "strata" or, for formula
# fits, from the fit's strata expression evaluated in newdata, NA where the
# value is missing; NULL when newdata says nothing about strata.
newdata_strata <- function(fit, newdata, n, labels)
{
    if (is.null(fit$strata))
        return(NULL)
    names_nd <- if (is.matrix(newdata)) colnames(newdata) else names(newdata)
    value <- NULL
    expr <- strata_expression(fit)
    if ("strata" %in% names_nd) {
        value <- if (is.matrix(newdata)) newdata[, "strata"] else newdata[["strata"]]
    } else if (!is.null(fit$terms) && !is.null(expr) && !is.matrix(newdata) &&
               length(all.vars(expr)) && all(all.vars(expr) %in% names_nd)) {
        value <- eval(expr, as.list(newdata), environment(fit$terms))
    }
    if (is.null(value))
        return(NULL)
    if (length(value) != n)
        stop(gettextf("the strata of 'newdata' must have one value per row (%d), not %d",
                      n, length(value)), call. = FALSE)
    lev <- levels(fit$strata)
    code <- match(as.character(value), lev)
    unknown <- is.na(code) & !is.na(value)
    if (any(unknown)) {
        i <- which(unknown)[1L]
        stop(gettextf("the stratum of row %s of 'newdata' must be one of the fitted strata (%s), not %s",
                      sQuote(labels[i], FALSE), paste(sQuote(lev, FALSE), collapse = ", "),
                      sQuote(value[i], FALSE)),
             call. = FALSE)
    }
    code
}

strata_prefix <- function(fit)
{
    expr <- strata_expression(fit)
    if (!is.null(fit$terms) && !is.null(expr)) paste0(deparse1(expr), "=") else ""
}

curve_labels <- function(profiles, curve_profile, curve_stratum, pieces)
{
    prof <- if (!is.null(profiles$labels)) profiles$labels[curve_profile]
            else if (isTRUE(profiles$means)) NULL
            else if (!is.null(profiles$row)) as.character(profiles$row[curve_profile])
            else as.character(curve_profile)
    if (is.null(pieces$strata_levels))
        return(make.unique(if (is.null(prof)) "means" else prof))
    strat <- paste0(pieces$strata_prefix, pieces$strata_levels[curve_stratum])
    make.unique(if (is.null(prof)) strat else paste(prof, strat, sep = ", "))
}

check_conf_level <- function(conf.int)
{
    if (isFALSE(conf.int))
        return(NULL)
    if (!is.numeric(conf.int) || length(conf.int) != 1L || !is.finite(conf.int) ||
        conf.int <= 0 || conf.int >= 1)
        stop(gettextf("'conf.int' must be a confidence level between 0 and 1, or FALSE, not %s",
                      describe_value(conf.int)), call. = FALSE)
    as.double(conf.int)
}

check_times <- function(times, name = "times")
{
    if (!is.numeric(times) || length(times) == 0L || anyNA(times) || any(!is.finite(times)))
        stop(gettextf("'%s' must be a non-empty vector of finite numbers, not %s", name,
                      describe_value(times)), call. = FALSE)
    sort(unique(as.double(times)))
}

as.data.frame.cox_survival <- function(x, row.names = NULL, optional = FALSE, ...)
{
    out <- x$table
    if (!is.null(row.names))
        rownames(out) <- row.names
    out
}

print.cox_survival <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    check_dots(..., .method_name = "print")
    if (!is.null(x$call)) {
        cat("Call:\n")
        print(x$call)
        cat("\n")
    }
    cat(sprintf("Survival curves from a Cox model (%s ties), %d %s",
                if (is.null(x$ties)) "unknown" else x$ties, nrow(x$curves),
                if (nrow(x$curves) == 1L) "curve" else "curves"))
    if (!is.null(x$conf.int))
        cat(sprintf(", %g%% pointwise bands on the %s scale", 100 * x$conf.int, x$conf.type))
    cat("\n\n")
    info <- x$curves
    if (!is.null(x$times))
        info <- survival_table(x$pieces, x$profiles, NULL, x$conf.int, x$conf.type)$curves
    tab <- data.frame(n = info$n, events = info$events, median = info$median,
                      row.names = info$curve)
    if (!is.null(x$conf.int)) {
        tab[[sprintf("%g%%LCL", 100 * x$conf.int)]] <- info$median.lower
        tab[[sprintf("%g%%UCL", 100 * x$conf.int)]] <- info$median.upper
    }
    print(tab, digits = digits)
    invisible(x)
}

summary.cox_survival <- function(object, times, ...)
{
    check_dots(..., .method_name = "summary")
    if (missing(times)) {
        et <- object$pieces$time
        times <- if (length(et)) pretty(range(et)) else 0
        times <- times[times >= min(0, et) & times <= max(object$curves$end)]
    } else {
        times <- check_times(times)
    }
    s <- survival_table(object$pieces, object$profiles, times, object$conf.int,
                        object$conf.type)
    structure(list(table = s$table, conf.int = object$conf.int, conf.type = object$conf.type,
                   times = times), class = "summary.cox_survival")
}

print.summary.cox_survival <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    check_dots(..., .method_name = "print")
    tab <- x$table
    shown <- intersect(c("time", "n.risk", "n.event", "surv", "se.surv", "lower", "upper"),
                       names(tab))
    for (cv in levels(tab$curve)) {
        cat(sprintf("%s\n", cv))
        part <- tab[tab$curve == cv, shown, drop = FALSE]
        rownames(part) <- NULL
        print(part, digits = digits)
        cat("\n")
    }
    invisible(x)
}
