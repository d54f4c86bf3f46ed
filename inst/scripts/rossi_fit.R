# Fits the Rossi recidivism model through the native routine directly:
# week/arrest on fin, age, race, wexp, mar, paro and prio, Efron ties.
library(Noralix)

d <- rossi[order(rossi$week), ]
x <- cbind(fin = d$fin == "yes", age = d$age, race = d$race == "other",
           wexp = d$wexp == "yes", mar = d$mar == "not married",
           paro = d$paro == "yes", prio = d$prio)
storage.mode(x) <- "double"
n <- nrow(x)
last_of_stratum <- c(rep(0L, n - 1L), 1L)
init <- setNames(numeric(ncol(x)), colnames(x))

fit <- .Call("coxfit6", 25L, as.double(d$week), as.integer(d$arrest), x,
             numeric(n), rep(1, n), last_of_stratum, 1L, 1e-9, 1e-9,
             init, 1L)

se <- sqrt(diag(matrix(fit$imat, ncol(x))))
tab <- cbind(coef = fit$coef, "exp(coef)" = exp(fit$coef), "se(coef)" = se,
             z = fit$coef / se, p = 2 * pnorm(-abs(fit$coef / se)))
print(signif(tab, 4))
cat(sprintf("\nlog partial likelihood: initial %.4f, final %.4f\n", fit$loglik[1], fit$loglik[2]))
cat(sprintf("likelihood-ratio test %.3f, score test %.3f, on %d df\n",
            2 * diff(fit$loglik), fit$sctest, ncol(x)))
cat(sprintf("iterations %d, rank %d\n", fit$iter, fit$flag))
