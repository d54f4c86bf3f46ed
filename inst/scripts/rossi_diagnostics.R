# Diagnostics of the Rossi recidivism model: residual checks, the
# proportional-hazards test and its plot, the concordance.
#   Rscript inst/scripts/rossi_diagnostics.R [output.png]
# writes the plot to man/figures/rossi-ph-test.png unless told otherwise.
library(Noralix)

out <- commandArgs(trailingOnly = TRUE)
out <- if (length(out)) out[1L] else file.path("man", "figures", "rossi-ph-test.png")

fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio,
               data = rossi)
pt <- ph_test(fit)
print(pt)
cat("\n")
print(concordance(fit))

grDevices::png(out, width = 1400, height = 760, res = 110)
op <- par(mfrow = c(2, 4), mar = c(4, 4, 1.5, 1), mgp = c(2.3, 0.8, 0))
plot(pt, col = "steelblue4", xlab = "Week (Kaplan-Meier scale)")
plot.new()
legend("center", bty = "n", cex = 1.05,
       legend = c("scaled Schoenfeld residuals", "natural-spline smooth",
                  "95% pointwise band", "fitted coefficient"),
       col = c(grDevices::adjustcolor("steelblue4", 0.5), "steelblue4", "steelblue4", "grey60"),
       pch = c(1, NA, NA, NA), lty = c(NA, 1, 2, 3), lwd = c(NA, 2, 1, 1))
par(op)
invisible(grDevices::dev.off())
cat(sprintf("\nplot written to %s\n", out))
