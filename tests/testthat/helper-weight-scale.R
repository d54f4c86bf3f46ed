# Fits on extreme weights for the sweep over every exported function: the
# diagnostics of a robust, clustered and stratified fit run on rescaled
# weights as well, and uneven weights keep their scale apart from their
# spread.
trust_sweep_inputs_weight_scale <- function()
{
    set.seed(23)
    spread <- runif(432, 0.5, 2)
    rossi_id <- transform(rossi, id = rep(1:216, 2))
    list(
        "uneven weights of 1e-200, robust, stratified" = function()
            cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, weights = 1e-200 * spread,
                    strata = fin, robust = TRUE),
        "uneven weights of 1e200, clustered" = function()
            cox_fit(cbind(week, arrest) ~ age + prio, data = rossi_id, weights = 1e200 * spread,
                    cluster = id)
    )
}
