\name{anova.cox_fit}
\alias{anova.cox_fit}
\title{Likelihood-Ratio Tests for Cox Model Fits}
\description{
  Compares nested Cox models by likelihood-ratio tests, or adds the terms of
  one model sequentially.
}
\usage{
\method{anova}{cox_fit}(object, ...)
}
\arguments{
  \item{object}{a \code{"cox_fit"} object.}
  \item{\dots}{further \code{"cox_fit"} objects fitted to the same data;
    anything else is an error.}
}
\details{
  With several fits, each row after the first tests the change from the fit
  before: twice the difference of the maximised log partial likelihoods on
  the difference of the numbers of estimated coefficients. The fits must
  use the same rows, response, strata, weights, offset and tie method, or
  \code{anova} stops. Fits with equal numbers of different coefficients
  are not nested and stop too; when the smaller fit has a coefficient the
  larger one lacks (by name), nesting cannot be told and \code{anova}
  warns.

  Fits with a robust variance (\code{robust = TRUE} or a \code{cluster})
  must all have one, with the same clusters, and must nest by coefficient
  name: each row is then the robust Wald test of the coefficients the
  larger fit adds, in its robust variance, since the likelihood-ratio test
  assumes independent observations.

  With one fit, the terms are added one at a time in the order of the
  formula, refitting with the same strata, weights, offset, ties and control
  and starting from zero; the first row is the model without covariates.
  For a fit with a robust variance each refit gets one too and the added
  term is tested by its robust Wald statistic.
}
\value{A data frame of class \code{"anova"} with columns \code{loglik},
  \code{Chisq}, \code{Df} and \code{Pr(>|Chi|)}.}
\examples{
full <- cox_fit(cbind(week, arrest) ~ fin + age + race + prio, data = rossi)
small <- update(full, . ~ . - race)
anova(small, full)
anova(full)
}
\keyword{survival}
