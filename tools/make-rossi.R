# Rebuilds data/rossi.rda from inst/extdata/rossi.csv; run from the package root.
rossi <- utils::read.csv("inst/extdata/rossi.csv", stringsAsFactors = TRUE)
save(rossi, file = "data/rossi.rda", compress = "xz")
