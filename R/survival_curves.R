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
    out$pieces <- curve_strata_pieces(pieces, out$curve_stratum, full = is.null(times))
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

    info <- data.frame(curve = labels, profile = profile_row[curve_profile],
                       n = 0L, events = 0L, median = NA_real_, median.lower = NA_real_,
                       median.upper = NA_real_, end = NA_real_, stringsAsFactors = FALSE)
    # every curve at once, a few passes over all their rows together: a loop
    # over curves would cost an R call per stratum
    pos <- match(curve_stratum, codes)
    efirst <- pieces$stratum_events[pos, 1L]
    elast <- pieces$stratum_events[pos, 2L]
    last_row <- pieces$stratum_rows[pos, 2L]
    size <- last_row - pieces$stratum_rows[pos, 1L] + 1L
    cum_events <- c(0L, cumsum(pieces$n.event))
    info$n <- size
    info$events <- cum_events[elast + 1L] - cum_events[efirst]
    info$end <- pieces$sorted_time[last_row]
    if (is.null(times)) {
        rows <- pmax(elast - efirst + 1L, 0L)
        idx <- sequence(rows, efirst)
        curve <- rep.int(seq_len(nc), rows)
        values <- profile_values(pieces, zc, eta, curve_profile[curve], idx, z, conf.type)
        et <- pieces$time[idx]
        info$median <- first_below_each(et, values$surv, curve, nc)
        if (!is.null(level)) {
            info$median.lower <- first_below_each(et, values$lower, curve, nc)
            info$median.upper <- first_below_each(et, values$upper, curve, nc)
        }
        columns <- c(list(time = et, n.risk = pieces$n.risk[idx],
                          n.event = pieces$n.event[idx]), values)
    } else {
        nt <- length(times)
        rows <- rep.int(nt, nc)
        curve <- rep.int(seq_len(nc), rows)
        at_time <- rep.int(times, nc)
        event_pos <- match(pieces$strata, codes)
        row_pos <- rep.int(seq_along(codes), pieces$stratum_rows[, 2L] -
                                                 pieces$stratum_rows[, 1L] + 1L)
        # row 0 stands for "before the first event": survival 1, no spread
        at <- count_in_stratum(event_pos, pieces$time, pos[curve], at_time)
        idx <- ifelse(at > 0L, efirst[curve] + at - 1L, 0L)
        values <- profile_values(pieces, zc, eta, curve_profile[curve], idx, z, conf.type)
        beyond <- at_time > info$end[curve]
        values <- lapply(values, function(v) { v[beyond] <- NA; v })
        ev_cum <- cum_events[efirst[curve] + at] - cum_events[efirst[curve]]
        previous <- c(0L, ev_cum[-length(ev_cum)])
        previous[seq.int(1L, by = nt, length.out = nc)] <- 0L
        below <- count_in_stratum(row_pos, pieces$sorted_time, pos[curve], at_time,
                                  strict = TRUE)
        n_risk <- size[curve] - below
        # (start, stop] rows have left the risk set from their start on
        if (!is.null(pieces$sorted_start))
            n_risk <- n_risk - (size[curve] - count_in_stratum(row_pos, pieces$sorted_start,
                                                               pos[curve], at_time,
                                                               strict = TRUE))
        columns <- c(list(time = at_time, n.risk = n_risk,
                          n.event = as.integer(ev_cum - previous)), values)
    }
    table <- data.frame(curve = code_factor(curve, labels),
                        profile = rep.int(profile_row[curve_profile], rows))
    if (!is.null(pieces$strata_levels))
        table$strata <- code_factor(rep.int(curve_stratum, rows), pieces$strata_levels)
    for (name in names(columns))
        table[[name]] <- columns[[name]]
    if (!is.null(pieces$strata_levels))
        info$strata <- code_factor(curve_stratum, pieces$strata_levels)
    structure(list(table = table, curves = info, conf.int = level, conf.type = conf.type,
                   times = times, pieces = pieces, profiles = profiles,
                   curve_stratum = curve_stratum),
              class = "cox_survival")
}

# The pieces of the strata with curves only, and of them only what
# survival_table() reads: the object then grows with its own strata, not with
# the data. The range of all event times stays, for the default times of
# summary(). With the full curves in the table (full = TRUE) summary() reads
# them there, and the sums per event time are left out as well.
curve_strata_pieces <- function(pieces, curve_stratum, full = FALSE)
{
    pos <- sort(unique(match(curve_stratum, pieces$stratum_codes)))
    events <- pieces$stratum_events[pos, , drop = FALSE]
    rows <- pieces$stratum_rows[pos, , drop = FALSE]
    ne <- pmax(events[, 2L] - events[, 1L] + 1L, 0L)
    nr <- rows[, 2L] - rows[, 1L] + 1L
    e <- sequence(ne, events[, 1L])
    r <- sequence(nr, rows[, 1L])
    slim <- list(strata = pieces$strata[e], time = pieces$time[e], n.risk = pieces$n.risk[e],
                 n.event = pieces$n.event[e], cumhaz = pieces$cumhaz[e],
                 var1 = pieces$var1[e], dxbar_v = pieces$dxbar_v[e, , drop = FALSE],
                 dxbar_q = pieces$dxbar_q[e], stratum_codes = pieces$stratum_codes[pos],
                 stratum_rows = count_ranges(nr), stratum_events = count_ranges(ne),
                 sorted_time = pieces$sorted_time[r],
                 sorted_start = if (!is.null(pieces$sorted_start)) pieces$sorted_start[r],
                 event_time_range = if (length(pieces$time)) range(pieces$time) else numeric(0))
    if (full)
        slim[c("strata", "time", "n.risk", "n.event", "cumhaz", "var1", "dxbar_v",
               "dxbar_q")] <- NULL
    c(slim, pieces[c("strata_levels", "strata_prefix", "nstrata", "coef", "means", "var",
                     "ties")])
}

# summary() of full curves at 'times': each curve's values at its last event
# time up to each time, read from the table, which holds what
# survival_table() would compute there; before the first event, what it gives
# for "no event yet".
table_at_times <- function(object, times)
{
    tab <- object$table
    pieces <- object$pieces
    profiles <- object$profiles
    nc <- nrow(object$curves)
    nt <- length(times)
    row_curve <- as.integer(tab$curve)
    rows <- tabulate(row_curve, nbins = nc)
    curve <- rep.int(seq_len(nc), rep.int(nt, nc))
    at_time <- rep.int(times, nc)
    at <- count_in_stratum(row_curve, tab$time, curve, at_time)
    row <- ifelse(at > 0L, cumsum(rows)[curve] - rows[curve] + at, 0L)

    np <- nrow(profiles$x)
    curve_profile <- rep.int(seq_len(np), ifelse(is.na(profiles$strata),
                                                 length(pieces$stratum_codes), 1L))
    beta <- pieces$coef
    zc <- profiles$x - rep(unname(pieces$means), each = np)
    eta <- if (length(beta)) drop(zc %*% beta) + profiles$offset else profiles$offset
    risk <- exp(eta[curve_profile[curve]])
    none <- list(cumhaz = risk * 0, se.cumhaz = risk * 0)
    none$surv <- exp(-none$cumhaz)
    none$se.surv <- none$surv * none$se.cumhaz
    z <- if (is.null(object$conf.int)) NA_real_ else qnorm(1 - (1 - object$conf.int) / 2)
    none <- add_band(none, z, object$conf.type)

    beyond <- at_time > object$curves$end[curve]
    first <- row == 0L
    shown <- setdiff(names(tab), c("curve", "profile", "strata", "time", "n.risk", "n.event"))
    values <- lapply(setNames(nm = shown), function(name) {
        v <- tab[[name]][pmax(row, 1L)]
        v[first] <- none[[name]][first]
        v[beyond] <- NA
        v
    })
    cum_events <- cumsum(tab$n.event)
    ev_cum <- ifelse(first, 0L, cum_events[pmax(row, 1L)] -
                                (cumsum(c(0L, tab$n.event))[cumsum(rows) - rows + 1L])[curve])
    previous <- c(0L, ev_cum[-length(ev_cum)])
    previous[seq.int(1L, by = nt, length.out = nc)] <- 0L
    pos <- match(object$curve_stratum, pieces$stratum_codes)
    size <- pieces$stratum_rows[, 2L] - pieces$stratum_rows[, 1L] + 1L
    below <- count_in_stratum(rep.int(seq_along(size), size), pieces$sorted_time, pos[curve],
                              at_time, strict = TRUE)
    out <- data.frame(curve = code_factor(curve, levels(tab$curve)),
                      profile = rep.int(object$curves$profile, rep.int(nt, nc)))
    if (!is.null(pieces$strata_levels))
        out$strata <- code_factor(object$curve_stratum[curve], pieces$strata_levels)
    out$time <- at_time
    out$n.risk <- size[pos][curve] - below
    # (start, stop] rows have left the risk set from their start on
    if (!is.null(pieces$sorted_start))
        out$n.risk <- out$n.risk - (size[pos][curve] -
                                    count_in_stratum(rep.int(seq_along(size), size),
                                                     pieces$sorted_start, pos[curve], at_time,
                                                     strict = TRUE))
    out$n.event <- as.integer(ev_cum - previous)
    for (name in shown)
        out[[name]] <- values[[name]]
    out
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
            if (is.matrix(zc)) {
                zj <- zc[i, , drop = FALSE]
                zvz <- rowSums((zj %*% V) * zj)
                zva <- rowSums(pieces$dxbar_v[j, , drop = FALSE] * zj)
            } else {
                zvz <- sum((V %*% zc) * zc)
                # a profile read at most of the event times takes the product
                # with all of them, rather than copying most of the rows first
                zva <- if (2 * length(j) > nrow(pieces$dxbar_v)) drop(pieces$dxbar_v %*% zc)[j]
                       else drop(pieces$dxbar_v[j, , drop = FALSE] %*% zc)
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

# For each of the nc curves, the first time its values 'curve' reach 0.5 or
# less (NA if they never do); 'which_curve' numbers the curve of each value,
# in order.
first_below_each <- function(time, curve, which_curve, nc)
{
    out <- rep.int(NA_real_, nc)
    hit <- which(curve <= 0.5)
    if (!length(hit))
        return(out)
    # the curve numbers never fall: a curve's first hit is the first hit from
    # its first value on, if that is still one of its values
    first <- findInterval(seq_len(nc) - 0.5, which_curve) + 1L
    at <- findInterval(first - 1L, hit) + 1L
    own <- at <= length(hit)
    own[own] <- which_curve[hit[at[own]]] == seq_len(nc)[own]
    out[own] <- time[hit[at[own]]]
    out
}

# curve_values() and add_band() for the event-table rows 'idx' of curves
# whose profiles (rows of zc and eta) are 'profile', sorted: one call per
# profile, on all the rows of its curves.
profile_values <- function(pieces, zc, eta, profile, idx, z, conf.type)
{
    if (!length(idx))
        return(add_band(curve_values(pieces, zc[1L, ], eta[1L], idx), z, conf.type))
    ends <- c(which(profile[-1L] != profile[-length(profile)]), length(profile))
    starts <- c(1L, ends[-length(ends)] + 1L)
    parts <- lapply(seq_along(starts), function(k) {
        r <- starts[k]:ends[k]
        i <- profile[starts[k]]
        curve_values(pieces, zc[i, ], eta[i], idx[r])
    })
    values <- lapply(setNames(nm = names(parts[[1L]])), function(name)
        unlist(lapply(parts, `[[`, name), use.names = FALSE))
    add_band(values, z, conf.type)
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
    if (isTRUE(conf.int))
        return(0.95)
    if (!is.numeric(conf.int) || length(conf.int) != 1L || !is.finite(conf.int) ||
        conf.int <= 0 || conf.int >= 1)
        stop(gettextf("'conf.int' must be a confidence level between 0 and 1, TRUE (for 0.95) or FALSE, not %s",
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
    print_medians(info, x$conf.int, digits)
    invisible(x)
}

# The numbers, events and median (with its interval) of every curve, as the
# print methods of curves show them.
print_medians <- function(info, level, digits)
{
    tab <- data.frame(n = info$n, events = info$events, median = info$median,
                      row.names = info$curve)
    if (!is.null(level)) {
        tab[[sprintf("%g%%LCL", 100 * level)]] <- info$median.lower
        tab[[sprintf("%g%%UCL", 100 * level)]] <- info$median.upper
    }
    print(tab, digits = digits)
}

summary.cox_survival <- function(object, times, ...)
{
    check_dots(..., .method_name = "summary")
    if (missing(times)) {
        et <- object$pieces$event_time_range
        if (is.null(et))
            et <- object$pieces$time
        times <- if (length(et)) pretty(range(et)) else 0
        times <- times[times >= min(0, et) & times <= max(object$curves$end)]
    } else {
        times <- check_times(times)
    }
    table <- if (is.null(object$pieces$cumhaz)) table_at_times(object, times)
             else survival_table(object$pieces, object$profiles, times, object$conf.int,
                                 object$conf.type)$table
    structure(list(table = table, conf.int = object$conf.int, conf.type = object$conf.type,
                   times = times), class = "summary.cox_survival")
}

print.summary.cox_survival <- function(x, digits = max(3L, getOption("digits") - 3L), ...)
{
    check_dots(..., .method_name = "print")
    tab <- x$table
    print_by_curve(tab, intersect(c("time", "n.risk", "n.event", "surv", "se.surv", "lower",
                                    "upper"), names(tab)), digits)
    invisible(x)
}

# The columns 'shown' of a table of curves, one block per curve under its name.
print_by_curve <- function(tab, shown, digits)
{
    for (cv in levels(tab$curve)) {
        cat(sprintf("%s\n", cv))
        part <- tab[tab$curve == cv, shown, drop = FALSE]
        rownames(part) <- NULL
        print(part, digits = digits)
        cat("\n")
    }
}
