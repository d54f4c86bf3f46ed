\name{strata}
\alias{strata}
\alias{cluster}
\title{Strata and Clusters in a Model Formula}
\description{
  Mark the variables of a \code{\link{cox_fit}} formula that split the
  baseline hazard (\code{strata}) or group the rows of the robust variance
  (\code{cluster}), instead of entering the model as covariates.
}
\usage{
strata(...)
cluster(x)
}
\arguments{
  \item{\dots}{one or more grouping variables: each combination of their
    values that occurs in the data is a stratum.}
  \item{x}{the cluster identifiers.}
}
\details{
  \code{cox_fit(cbind(time, status) ~ x + strata(g))} fits the same model
  as \code{cox_fit(cbind(time, status) ~ x, strata = g)}, and
  \code{cluster(id)} in the formula is the \code{cluster = id} argument: it
  groups the rows of the robust variance, which \code{robust = TRUE} asks
  for. A formula has at most one \code{strata()} term, which may hold
  several variables, and at most one \code{cluster()} term; neither may be
  part of an interaction, and neither may be given both in the formula and
  as an argument.

  The special terms give no coefficient and no row in \code{anova},
  \code{drop1}, \code{add1}, \code{step}, \code{\link{ph_test}} or
  \code{tidy}; \code{update} and \code{formula} keep them, and
  \code{model.frame} rebuilds them. Rows with a missing stratum or cluster
  are handled by the fit's \code{na.action}. Predictions and curves for new
  data find the stratum of each row by evaluating the \code{strata()} term
  in it.
}
\value{
  \code{strata} gives a factor whose levels are the combinations of the
  values, separated by a comma and a space; \code{cluster} gives its
  argument unchanged.
}
\seealso{\code{\link{cox_fit}}, \code{\link{drop1.cox_fit}}}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio + strata(race, wexp),
               data = rossi)
fit
levels(fit$strata)
rossi$id <- rep(seq_len(108), 4)
clustered <- cox_fit(cbind(week, arrest) ~ fin + age + prio + cluster(id),
                     data = rossi, robust = TRUE)
summary(clustered)
}
\keyword{survival}
