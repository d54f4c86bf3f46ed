\name{cox_baseline}
\alias{cox_baseline}
\title{Baseline Hazard of a Cox Model}
\description{
  The estimated cumulative baseline hazard and baseline survival of a fitted
  Cox model, for every stratum at each of its distinct event times.
}
\usage{
cox_baseline(fit, centered = TRUE)
}
\arguments{
  \item{fit}{a fit made by \code{\link{cox_fit}} or \code{\link{cox_fit_matrix}}.}
  \item{centered}{if \code{TRUE} the baseline is that of a subject whose
    covariates equal the (weighted) means of the fitted data; if \code{FALSE}
    that of a subject whose covariates are all zero. The offset is zero in
    both cases.}
}
\details{
  The increment at an event time is estimated in the way that matches the
  partial likelihood that was fitted. With Breslow ties it is the total weight
  of the events at that time divided by the total of \eqn{w_i \exp(\eta_i)}{w * exp(eta)}
  over the subjects still at risk. With Efron ties the \eqn{d} tied events are
  taken out of the risk set in \eqn{d} equal shares: the increment is the sum
  over \eqn{r = 0, \dots, d-1} of the mean event weight divided by the risk
  total from which \eqn{r/d} of the tied events' risk has been removed. With
  a single event at a time both give the same increment.

  Subjects censored at an event time count as at risk at that time. Event
  times of a stratum with no events give no rows.
}
\value{
  A data frame with one row per stratum and distinct event time, sorted by
  stratum and time: \code{strata} (a factor, only for stratified fits),
  \code{time}, \code{n.risk} (number of subjects at risk), \code{n.event}
  (number of events), \code{wt.event} (their total case weight),
  \code{hazard} (the increment), \code{cumhaz} (the cumulative baseline hazard
  within the stratum) and \code{surv} (\code{exp(-cumhaz)}). The attribute
  \code{"centered"} records the argument.
}
\seealso{\code{\link{cox_survival}} for curves of other covariate profiles
  with confidence bands.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
head(cox_baseline(fit))

# per stratum, referred to zero covariates
sfit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, strata = fin)
b <- cox_baseline(sfit, centered = FALSE)
tapply(b$cumhaz, b$strata, max)
}
\keyword{survival}
