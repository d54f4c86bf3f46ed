# Tables from the CSV files of several bench_native processes: best time
# over the processes, the spread (slowest / best), and the ratios of the
# pass to the floor kernel.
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
tab$ties <- vapply(parts, function(x) if (length(x) >= 4) c("-1" = "", "0" = "Breslow", "1" = "Efron")[[x[2]]] else "", "")
tab$n <- vapply(parts, function(x) if (length(x) >= 4) as.numeric(x[3]) else NA_real_, 0)
tab$p <- vapply(parts, function(x) as.numeric(x[length(x)]), 0)
write.csv(tab, file.path(outdir, "native.csv"), row.names = FALSE)

passes <- tab[tab$kernel %in% c("pass", "plain_pass"), ]
floors <- tab[tab$kernel %in% c("floor_plain", "floor_vector"), ]
floor_best <- aggregate(best_ms ~ n + p, floors, min)
names(floor_best)[3] <- "floor_ms"
fspread <- aggregate(spread ~ n + p, floors[floors$kernel == "floor_vector", ], max)
names(fspread)[3] <- "floor_vector_spread"
opt <- passes[passes$kernel == "pass", c("ties", "n", "p", "best_ms", "spread")]
names(opt)[4:5] <- c("pass_ms", "pass_spread")
plain <- passes[passes$kernel == "plain_pass", c("ties", "n", "p", "best_ms")]
names(plain)[4] <- "plain_pass_ms"
r <- merge(merge(merge(opt, plain, all.x = TRUE), floor_best), fspread)
r$pass_per_floor <- r$pass_ms / r$floor_ms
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
