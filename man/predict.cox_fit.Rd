\name{predict.cox_fit}
\alias{predict.cox_fit}
\title{Predictions from a Cox Model Fit}
\description{
  Linear predictors, relative risks and term contributions, for the training
  data or new data, optionally with standard errors.
}
\usage{
\method{predict}{cox_fit}(object, newdata,
        type = c("lp", "risk", "terms", "survival", "expected"),
        se.fit = FALSE, times, terms = NULL, na.action = na.pass,
        reference = c("overall", "strata", "zero"), ...)
}
\arguments{
  \item{object}{a \code{"cox_fit"} object.}
  \item{newdata}{optional data frame (for formula fits) or matrix with the
    fitted columns (for \code{\link{cox_fit_matrix}} fits). Without it the
    training rows are used.}
  \item{type}{\code{"lp"}: the linear predictor; \code{"risk"}: its
    exponential, the hazard ratio to an observation at the means;
    \code{"terms"}: the contribution of each term, as columns;
    \code{"survival"}: the probability that a subject with the row's
    covariates, in the row's stratum, is still free of the event, from the
    model's survival curve (\code{\link{cox_survival}}): without \code{times}
    at the row's own follow-up time, with \code{times} at each of those
    times; \code{"expected"}: the expected number of events of the row up
    to its own follow-up time under the model, that is its cumulative hazard
    there (the martingale residual is the status minus it). Both need the
    follow-up time of every row: the training data have it, and
    \code{newdata} must then contain the time variable of the response.}
  \item{se.fit}{logical: also return standard errors (for \code{"survival"}
    and \code{"expected"} those of \code{\link{cox_survival}}, which allow for
    the estimation of the coefficients and of the baseline hazard).}
  \item{times}{times for \code{type = "survival"}; omitted, each row's own
    follow-up time.}
  \item{terms}{names or positions of the terms for \code{type = "terms"}.}
  \item{na.action}{what to do with the rows of \code{newdata} that have a
    missing value among the variables the prediction uses (covariates,
    offset, stratum, and the time for \code{"expected"} and for
    \code{"survival"} without \code{times}), the same for every type and in
    \code{\link{cox_survival}}: \code{\link{na.pass}} (the default) and
    \code{\link{na.exclude}} give \code{NA} for them, \code{\link{na.omit}}
    leaves them out, and \code{\link{na.fail}} stops with an error naming
    the first such row by its row name.}
  \item{reference}{the covariate values that the types \code{"lp"},
    \code{"risk"} and \code{"terms"} are centred on: \code{"overall"} the
    weighted means of all rows of the fit, \code{"strata"} the weighted
    means of the rows of each row's own stratum (\code{newdata} must then
    give the stratum, as a column \code{strata} or the variables of the
    fit's strata), \code{"zero"} no centring, so that \code{"risk"} is the
    hazard ratio to an observation with all covariates zero.}
  \item{\dots}{not used: an argument given here is an error rather than silently ignored.}
}
\details{
  Predictions are centred on the means of the fit: the linear predictor is
  \eqn{(x - \bar x)\beta} plus the offset, so that \code{type = "risk"} is the
  hazard relative to a (possibly fictitious) observation at the means, and
  the term contributions of each term have mean zero over the training data
  (they exclude the offset). With strata the same overall means are used in
  every stratum unless \code{reference = "strata"}. Standard errors come from the variance of the
  coefficients (the delta method for \code{"risk"}). The offset of new data
  is evaluated from the formula's \code{offset()} terms and the call's
  \code{offset} argument.

  \code{type = "expected"} is the expected number of events of each row up
  to its own time: its relative risk times the cumulative baseline hazard of
  its stratum at that time, where each event time's events are shared out
  over the whole risk set in proportion to risk, for both tie methods (see
  \code{\link{cox_baseline}}). On the training data it is the status minus
  the martingale residual, and the weighted expected counts add up to the
  weighted number of events. \code{type = "survival"} without \code{times}
  is the exponential of minus the expected count, the curve of \code{\link{cox_survival}}
  for the row's covariates, in its stratum, at its time.

  For a fit to (start, stop] rows both are taken over the row's own
  interval: the expected count is the relative risk times the increase of
  the stratum's cumulative baseline hazard (over the (start, stop] risk
  sets, as \code{\link{cox_baseline}} gives it) from \code{start} to
  \code{stop}, and \code{"survival"} the probability of going through the
  interval free of the event, given being free at its start. \code{newdata}
  must then contain both the start and the stop variable. Standard errors
  follow the same delta method, over the event times of the interval. With
  \code{times}, \code{"survival"} is the curve from time zero, as for
  right-censored fits.

  Without \code{newdata}, the results follow the
  fit's \code{na.action}: with \code{na.exclude} they are padded with
  \code{NA}.
}
\value{
  A vector with one value per row (a matrix for \code{"terms"}, and for
  \code{"survival"} with \code{times} a matrix with one row per row of the
  data and one column per time), or with \code{se.fit = TRUE} a list with
  components \code{fit} and \code{se.fit} of the same shape.
}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
all.equal(predict(fit), fit$linear.predictors)
new <- data.frame(fin = c("no", "yes"), age = 25, prio = 2)
predict(fit, new, type = "risk", se.fit = TRUE)
head(predict(fit, type = "terms"))
strat <- cox_fit(cbind(week, arrest) ~ fin + age + strata(race), data = rossi)
head(predict(strat, type = "risk", reference = "strata"))
predict(fit, new, type = "survival", times = c(26, 52))
head(predict(fit, type = "expected"))
}
\keyword{survival}
