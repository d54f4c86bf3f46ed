# Survival curves of the Rossi recidivism model for two released prisoners who
# differ only in financial aid, every other covariate at a typical value (the
# median for numbers, the most common level for factors). Writes a PNG to the
# path in the environment variable NORALIX_SURVIVAL_PNG, by default
# rossi-survival.png in the working directory.
library(Noralix)

curves_fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio,
                      data = rossi, ties = "efron")
typical <- function(v) if (is.factor(v)) names(which.max(table(v))) else stats::median(v)
covariates <- c("age", "race", "wexp", "mar", "paro", "prio")
profile <- lapply(rossi[covariates], typical)
profiles <- data.frame(fin = c("no", "yes"), profile, row.names = c("no aid", "financial aid"))
curves <- cox_survival(curves_fit, profiles)
print(curves)

png_path <- Sys.getenv("NORALIX_SURVIVAL_PNG", "rossi-survival.png")
png_type <- if (capabilities("cairo")) "cairo" else NULL
grDevices::png(png_path, width = 1600, height = 1100, res = 200, type = png_type)
plot(curves, conf.int = TRUE, col = c("firebrick", "steelblue"), lwd = 2,
     xlab = "Weeks since release", ylab = "Probability of no re-arrest",
     ylim = c(0.5, 1), legend.pos = "bottomleft",
     main = sprintf("Rossi data: age %g, %g prior convictions, %s, %s",
                    profile$age, profile$prio, profile$race, profile$mar),
     cex.main = 0.9)
grDevices::dev.off()
cat(sprintf("\nsurvival curves written to %s\n", png_path))
