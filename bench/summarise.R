# Tables from the CSV files of several bench_native processes: best time
# over the processes, the spread (slowest / best), and the ratios of the
# pass to the floor of the widest lanes and of the two-lane pass to the
# two-lane floor.
# Rscript summarise.R OUTDIR native1.csv native2.csv ...
args <- commandArgs(trailingOnly = TRUE)
outdir <- args[1]
files <- args[-1]

read_gbench <- function(f) {
  lines <- readLines(f)
  start <- grep("^name,", lines)[1]
  d <- read.csv(text = lines[start:length(lines)], stringsAsFactors = FALSE)
  d$process <- f
  d[, c("name", "real_time", "time_unit", "process")]
}
all <- do.call(rbind, lapply(files, read_gbench))
to_ms <- c(ns = 1e-6, us = 1e-3, ms = 1, s = 1e3)
all$ms <- all$real_time * to_ms[all$time_unit]
best <- aggregate(ms ~ name, all, min)
worst <- aggregate(ms ~ name, all, max)
med <- aggregate(ms ~ name, all, median)
tab <- data.frame(name = best$name, best_ms = best$ms, median_ms = med$ms,
                  spread = worst$ms / best$ms, processes = length(files))

parts <- strsplit(tab$name, "/")
tab$kernel <- vapply(parts, `[`, "", 1)
tab$ties <- vapply(parts, function(x) if (length(x) >= 4) c("0" = "Breslow", "1" = "Efron", "2" = "Breslow tied", "3" = "Efron tied")[[x[2]]] else "", "")
tab$n <- vapply(parts, function(x) if (length(x) >= 4) as.numeric(x[3]) else NA_real_, 0)
tab$p <- vapply(parts, function(x) as.numeric(x[length(x)]), 0)
write.csv(tab, file.path(outdir, "native.csv"), row.names = FALSE)

passes <- tab[tab$kernel %in% c("pass", "pass_two", "plain_pass"), ]
# The floor of the widest lanes that ran (four where the processor has AVX2).
floors <- tab[tab$kernel %in% c("floor_two", "floor_four"), ]
widest <- if (any(floors$kernel == "floor_four")) "floor_four" else "floor_two"
floor_best <- floors[floors$kernel == widest, c("ties", "n", "p", "best_ms", "spread")]
names(floor_best)[4:5] <- c("floor_ms", "floor_spread")
two <- floors[floors$kernel == "floor_two", c("ties", "n", "p", "best_ms")]
names(two)[4] <- "floor_two_ms"
opt <- passes[passes$kernel == "pass", c("ties", "n", "p", "best_ms", "spread")]
names(opt)[4:5] <- c("pass_ms", "pass_spread")
plain <- passes[passes$kernel == "plain_pass", c("ties", "n", "p", "best_ms")]
names(plain)[4] <- "plain_pass_ms"
opt2 <- passes[passes$kernel == "pass_two", c("ties", "n", "p", "best_ms")]
names(opt2)[4] <- "pass_two_ms"
r <- merge(merge(merge(merge(opt, opt2, all.x = TRUE), plain, all.x = TRUE), floor_best), two)
r$pass_per_floor <- r$pass_ms / r$floor_ms
r$pass_two_per_floor_two <- r$pass_two_ms / r$floor_two_ms
r$plain_per_floor <- r$plain_pass_ms / r$floor_ms
r$speedup <- r$plain_pass_ms / r$pass_ms
r$ns_per_obs <- 1e6 * r$pass_ms / r$n
r <- r[order(r$n, r$p, r$ties), ]
write.csv(r, file.path(outdir, "pass_floor.csv"), row.names = FALSE)

options(width = 200)
cat("\nOne iteration pass against the floor (best of", length(files), "processes; spread = slowest/best)\n")
print(format(r, digits = 3), row.names = FALSE)
cat("\nAll native benchmarks\n")
print(format(tab[, c("name", "best_ms", "median_ms", "spread")], digits = 3), row.names = FALSE)
