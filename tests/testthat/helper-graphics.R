# Calls of one kind in the display list of the current device.
recorded_calls <- function(name)
{
    dl <- grDevices::recordPlot()[[1L]]
    hits <- Filter(function(e) identical(e[[2L]][[1L]]$name, name), dl)
    lapply(hits, function(e) as.list(e[[2L]])[-1L])
}

with_null_device <- function(code)
{
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    grDevices::dev.control("enable")
    force(code)
}
