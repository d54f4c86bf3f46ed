# Fits the Rossi recidivism model: weeks to first arrest on financial aid,
# age, race, work experience, marital status, parole and prior convictions,
# with Efron's handling of tied weeks.
library(Noralix)

fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio,
               data = rossi, ties = "efron")
print(summary(fit))
source(system.file("scripts", "rossi_curves.R", package = "Noralix"))
