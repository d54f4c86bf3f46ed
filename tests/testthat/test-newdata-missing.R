# Rows of newdata with missing values, for every kind of fit and every way a
# value can be missing: computed rows equal predictions on the complete rows
# alone, the others are NA (na.pass, na.exclude), absent (na.omit) or named
# in an error (na.fail).

test_that("each kind of missing value is found, padded, dropped or named", {
    sfit <- cox_fit(cbind(week, arrest) ~ fin + age + offset(prio / 10), data = rossi,
                    strata = race)
    mfit <- cox_fit_matrix(cbind(age = rossi$age, prio = rossi$prio), rossi$week, rossi$arrest)
    nd <- data.frame(week = c(10, 20, 30, 40), fin = factor(c("no", NA, "yes", "no")),
                     age = c(20, 25, 30, 35), prio = c(1, 2, NA, 4),
                     race = c("black", "other", "black", NA), row.names = c("p", "q", "r", "s"))
    nm <- cbind(age = c(20, NA, 30), prio = c(1, 2, 3))
    cases <- list(
        list(fit = sfit, data = nd, type = "lp", bad = c("q", "r"), first = "'q'.*'fin'"),
        list(fit = sfit, data = nd, type = "expected", bad = c("q", "r", "s"),
             first = "'q'.*'fin'"),
        list(fit = sfit, data = nd[c(1, 3, 4), ], type = "survival", bad = c("r", "s"),
             first = "'r'.*'offset\\(prio/10\\)'"),
        list(fit = sfit, data = nd[c(1, 4), ], type = "survival", bad = "s",
             first = "'s'.*'strata'"),
        list(fit = sfit, data = transform(nd[c(1, 4), ], week = c(NA, 5), race = "other"),
             type = "expected", bad = "p", first = "'p'.*'week'"),
        list(fit = mfit, data = nm, type = "risk", bad = 2L, first = "'2'.*'age'"),
        list(fit = mfit, data = nm, type = "terms", bad = 2L, first = "'2'.*'age'"))
    for (case in cases) {
        label <- paste(case$type, paste(case$bad, collapse = " "))
        n <- nrow(case$data)
        bad <- if (is.character(case$bad)) rownames(case$data) %in% case$bad
               else seq_len(n) %in% case$bad
        complete <- case$data[!bad, , drop = FALSE]
        ref <- predict(case$fit, complete, type = case$type, se.fit = TRUE)
        for (action in list(na.pass, na.exclude, "na.exclude")) {
            got <- predict(case$fit, case$data, type = case$type, se.fit = TRUE,
                           na.action = action)
            for (part in c("fit", "se.fit")) {
                value <- got[[part]]
                if (is.matrix(value)) {
                    expect_identical(nrow(value), n, info = label)
                    expect_true(all(is.na(value[bad, ])), info = label)
                    expect_equal(value[!bad, , drop = FALSE], ref[[part]], ignore_attr = "constant",
                                 info = label)
                } else {
                    expect_length(value, n)
                    expect_true(all(is.na(value[bad])), info = label)
                    expect_equal(value[!bad], ref[[part]], info = label)
                }
            }
        }
        omitted <- predict(case$fit, case$data, type = case$type, na.action = na.omit)
        expect_equal(omitted, predict(case$fit, complete, type = case$type),
                     ignore_attr = "na.action", info = label)
        expect_error(predict(case$fit, case$data, type = case$type, na.action = na.fail),
                     paste0("^row ", case$first), info = label)
    }
})

test_that("strata of newdata are checked by value, missing ones apart", {
    fit <- cox_fit(cbind(week, arrest) ~ age, data = rossi, strata = fin)
    nd <- data.frame(week = 20, age = c(20, 30), fin = c("yes", "perhaps"),
                     row.names = c("first", "second"))
    expect_error(predict(fit, nd, type = "expected"),
                 "stratum of row 'second' of 'newdata' must be one of the fitted strata")
    expect_error(predict(fit, nd["age"], type = "survival", times = 5),
                 "must give the stratum of every row")
    nd$fin[2] <- NA
    s <- cox_survival(fit, nd, times = c(10, 30))$table
    expect_true(all(is.na(s$surv[s$profile == 2])))
    expect_equal(s$surv[s$profile == 1],
                 cox_survival(fit, nd[1, ], times = c(10, 30))$table$surv)
    expect_error(cox_survival(fit, nd, na.action = na.omit)$table[-1, ], NA)
    expect_error(cox_survival(fit, nd[2, ], na.action = na.omit),
                 "'newdata' has no row without missing values")
})
