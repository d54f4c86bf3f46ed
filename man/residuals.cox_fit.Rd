\name{residuals.cox_fit}
\alias{residuals.cox_fit}
\title{Residuals of a Cox Model Fit}
\description{
  Martingale, deviance, score, Schoenfeld, scaled Schoenfeld, dfbeta and
  dfbetas residuals of a model made by \code{\link{cox_fit}} or
  \code{\link{cox_fit_matrix}}, computed with the fit's tie method and case
  weights.
}
\usage{
\method{residuals}{cox_fit}(object, type = c("martingale", "deviance", "score",
          "schoenfeld", "scaledsch", "dfbeta", "dfbetas"), collapse = NULL, ...)
}
\arguments{
  \item{object}{a \code{"cox_fit"} object.}
  \item{type}{the kind of residual, see Details.}
  \item{collapse}{optional vector with one value per row of the fit, such
    as a subject identifier: the residuals of the rows of each value are
    summed, one row (or element) per value in order of first appearance.
    For (start, stop] data this gives per-subject residuals. Not for the
    Schoenfeld types, which belong to event times. Deviance residuals are
    formed from the summed martingale residuals and events.}
  \item{\dots}{unused.}
}
\details{
  The score, Schoenfeld and dfbeta types follow the fitted partial
  likelihood exactly: with Efron ties the events tied at a time are taken in
  as many steps as there are events, each counting with its share of the
  risk, just as the fit does. The martingale and deviance residuals rest on
  the expected number of events that the curves and predictions use, for
  both tie methods: each time's events shared out over its whole risk set in
  proportion to risk (see \code{\link{cox_baseline}}).

  \describe{
    \item{\code{"martingale"}}{status minus the expected number of events
      (the row's relative risk times its cumulative baseline hazard at its
      time, \code{predict(fit, type = "expected")}). With weights \eqn{w_i},
      \eqn{w_i} times the residual is the derivative of the Breslow log
      partial likelihood in the row's offset (of the fitted one for Breslow
      ties), and the weighted residuals sum to zero within each stratum.}
    \item{\code{"deviance"}}{a symmetrised transform of the martingale
      residual, \eqn{\mathrm{sign}(m)\sqrt{-2\{m + \delta\log(\delta - m)\}}}.}
    \item{\code{"score"}}{each row's contribution to the score vector, one
      column per estimated coefficient; the weighted sum over rows is the
      score, zero at the optimum.}
    \item{\code{"schoenfeld"}}{one row per event of positive weight, ordered
      by time: the covariates minus their risk-weighted mean at the event
      time. The event times are in the attribute \code{"time"} (and the
      strata in \code{"strata"} for a stratified fit).}
    \item{\code{"scaledsch"}}{the Schoenfeld residuals times the number of
      events times the variance matrix, plus the coefficients: their smooth
      against time estimates a time-varying coefficient (see
      \code{\link{ph_test}}). The number of events is the number of rows
      with an event (of positive weight), not their total weight, also in a
      weighted fit.}
    \item{\code{"dfbeta"}}{the weighted score residuals times the variance
      matrix: to first order, the change in the coefficients
      (\code{coef(fit)} minus the refit) when the row is left out.}
    \item{\code{"dfbetas"}}{dfbeta divided by the coefficients' standard
      errors.}
  }
  The sandwich variance of \code{cox_fit(..., robust = TRUE)} is the cross
  product of the dfbeta residuals summed within clusters.

  Per-row residuals are in the caller's row order; rows dropped by an
  \code{na.action} of \code{\link{na.exclude}} come back as \code{NA}, as
  \code{\link{naresid}} does. Redundant (aliased) coefficients get no
  column. Everything is computed from cumulative sums over the data sorted
  once by stratum and time, in time proportional to the number of rows times
  the number of coefficients.
}
\value{
  A vector (martingale, deviance) or a matrix with one column per estimated
  coefficient.
}
\seealso{\code{\link{ph_test}}, \code{\link{concordance}}}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
m <- residuals(fit)
sum(m)
head(residuals(fit, "deviance"))
colSums(residuals(fit, "score"))
s <- residuals(fit, "schoenfeld")
head(cbind(time = attr(s, "time"), s))
db <- residuals(fit, "dfbeta")
# the most influential rows for the effect of age
head(db[order(-abs(db[, "age"])), ])
# dfbeta summed over rows gives the robust variance
all.equal(crossprod(db), cox_fit(cbind(week, arrest) ~ fin + age + prio,
                                 data = rossi, robust = TRUE)$robust_var)
}
\keyword{survival}
