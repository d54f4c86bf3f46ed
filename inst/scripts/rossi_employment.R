# The time-varying analysis of the Rossi data: employment in the previous
# week as a covariate, from person-week rows built with cox_split().
library(Noralix)
pw <- cox_split(rossi, cut = 1:51, time = "week", event = "arrest", id = "id")
pw <- pw[pw$start >= 1, ]           # week 1 has no previous week
emp <- as.matrix(rossi[paste0("emp", 1:52)])
pw$employed <- emp[cbind(pw$id, pw$start)]
fit <- cox_fit(cbind(start, week, arrest) ~ fin + age + race + wexp + mar + paro + prio +
                   employed, data = pw, cluster = id)
print(summary(fit))
