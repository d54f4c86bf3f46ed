# Kaplan-Meier curves of the Rossi recidivism data with and without
# financial aid, their log-rank test, and the plot with its number-at-risk
# table.
#   Rscript inst/scripts/rossi_km.R [output.png]
# writes the plot to man/figures/rossi-km.png unless told otherwise.
library(Noralix)

out <- commandArgs(trailingOnly = TRUE)
out <- if (length(out)) out[1L] else file.path("man", "figures", "rossi-km.png")

km <- km_fit(cbind(week, arrest) ~ fin, data = rossi)
print(km)
print(summary(km, times = c(13, 26, 39, 52)))
print(logrank_test(cbind(week, arrest) ~ fin, data = rossi))

png_type <- if (capabilities("cairo")) "cairo" else NULL
grDevices::png(out, width = 1600, height = 1150, res = 200, type = png_type)
plot(km, conf.int = TRUE, col = c("firebrick", "steelblue"), lwd = 2, ylim = c(0.5, 1),
     xlab = "Weeks since release", ylab = "Probability of no re-arrest",
     risk.table = TRUE, risk.times = c(0, 13, 26, 39, 52),
     main = "Rossi data: Kaplan-Meier estimate by financial aid", cex.main = 0.95)
invisible(grDevices::dev.off())
cat(sprintf("\nplot written to %s\n", out))
