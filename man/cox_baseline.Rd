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
  The increment at an event time is the total weight of the events at that
  time divided by the total of \eqn{w_i \exp(\eta_i)}{w * exp(eta)} over the
  subjects still at risk, the tied events included, for both tie methods:
  the events of a time are shared out over its risk set in proportion to
  risk. The tie method shapes the coefficients (Efron's takes tied events
  out of the risk set in equal shares in the likelihood), not this
  share-out. It makes the expected number of events of each subject, its
  \eqn{\exp(\eta_i)}{exp(eta)} times the cumulative hazard at its time, one
  quantity throughout the package: it is \code{predict(fit, type =
  "expected")}, it is the status minus the martingale residual
  (\code{\link{residuals.cox_fit}}), the weighted expected counts of a
  stratum add up to its weighted number of events, and the exponential of minus the expected count
  is \code{predict(fit, type = "survival")} and the curve of
  \code{\link{cox_survival}} for that subject's covariates, in its stratum,
  at its time.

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
