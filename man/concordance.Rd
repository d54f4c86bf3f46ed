\name{concordance}
\alias{concordance}
\alias{print.cox_concordance}
\title{Concordance Index of a Cox Model}
\description{
  Harrell's concordance of the linear predictor of a Cox model with the
  observed survival, with its standard error.
}
\usage{
concordance(fit, newdata)
\method{print}{cox_concordance}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{fit}{a model made by \code{\link{cox_fit}} or
    \code{\link{cox_fit_matrix}}.}
  \item{newdata}{optional data frame holding the response, covariates (and
    strata variable) of the model, to judge the fit on other data; only for
    formula fits.}
  \item{x}{a \code{"cox_concordance"} object.}
  \item{digits}{significant digits to print.}
  \item{\dots}{unused.}
}
\details{
  A pair of rows is comparable when both are in the same stratum, one has
  an event and the other outlives it: a later time, or the same time
  censored. Two events at the same time make no pair. The pair is
  concordant when the row with the event has the larger linear predictor
  (higher risk, earlier failure) and counts one half when the predictors
  are equal. The concordance is the weight of concordant pairs (plus half
  the tied ones) over the weight of comparable pairs, a pair weighing the
  product of the case weights; on the training data the fit's weights are
  used, on \code{newdata} every row weighs one. For (start, stop] rows, on
  the training data as on \code{newdata} (which must then hold the start
  column too), the partners of an event are the rows of its risk set: those
  of its stratum whose interval holds the event time.

  On \code{newdata}, rows with a missing response, predictor or stratum
  are left out, and the result says how many; the response is checked as
  \code{\link{cox_fit}} checks it (a 0/1 status, finite times). Data without
  a comparable pair give an error, not \code{NaN}.

  The standard error is the infinitesimal jackknife: the square root of the
  sum over rows of the squared derivative of the index with respect to the
  row's weight, times that weight.

  The pairs are counted in time proportional to \eqn{n \log n}, with
  cumulative sums over the bits of the predictor's ranks, so large data
  sets take seconds.
}
\value{
  An object of class \code{"cox_concordance"}: \code{concordance},
  \code{std.err}, \code{counts} (weights of concordant, discordant, tied and
  comparable pairs: sums of products of two weights, \code{Inf} or 0 with
  a warning where these are beyond double precision), \code{n}, \code{call} and, for \code{newdata}, the
  number of rows left out, \code{dropped}.
}
\seealso{\code{\link{summary.cox_fit}}, which prints it}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
concordance(fit)
# judged on the other half of the data
train <- rossi[seq(1, nrow(rossi), 2), ]
test <- rossi[seq(2, nrow(rossi), 2), ]
half <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = train)
concordance(half, newdata = test)
}
\keyword{survival}
