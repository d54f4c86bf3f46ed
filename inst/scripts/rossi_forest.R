# Hazard ratios of the full Rossi recidivism model with robust 95%
# intervals, as a forest plot.
#   Rscript inst/scripts/rossi_forest.R [output.png]
# writes the plot to man/figures/rossi-forest.png unless told otherwise.
library(Noralix)

out <- commandArgs(trailingOnly = TRUE)
out <- if (length(out)) out[1L] else file.path("man", "figures", "rossi-forest.png")

fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio,
               data = rossi, robust = TRUE)
labels <- c("financial aid", "age (per year)", "race: other", "work experience",
            "not married", "parole", "prior convictions (each)")
png_type <- if (capabilities("cairo")) "cairo" else NULL
grDevices::png(out, width = 1600, height = 900, res = 200, type = png_type)
tab <- forest_plot(fit, labels = labels, col = "steelblue4",
                   main = "Rossi data: hazard ratios of re-arrest (robust 95% intervals)",
                   cex.main = 0.9)
invisible(grDevices::dev.off())
print(tab, digits = 3)
cat(sprintf("\nplot written to %s\n", out))
