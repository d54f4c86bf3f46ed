\name{cox_fit_matrix}
\alias{cox_fit_matrix}
\title{Fit a Cox Model from a Covariate Matrix}
\description{
  The matrix-level entry behind \code{\link{cox_fit}}, for package authors
  and for speed: no formula, no model frame, the covariates as a numeric
  matrix.
}
\usage{
cox_fit_matrix(x, time, status, strata = NULL, weights = NULL, offset = NULL,
               init = NULL, ties = c("efron", "breslow"),
               control = cox_control(), start = NULL)
}
\arguments{
  \item{x}{a numeric matrix of covariates, one row per observation (a
    numeric vector is taken as one column). Its column names name the
    coefficients. No intercept column.}
  \item{time}{numeric follow-up times.}
  \item{status}{0 (censored) or 1 (event), or logical.}
  \item{strata}{optional vector or factor of strata.}
  \item{weights}{optional non-negative case weights.}
  \item{offset}{optional offset of the linear predictor.}
  \item{init}{optional initial coefficients, one per column of \code{x}.}
  \item{ties}{\code{"efron"} or \code{"breslow"}.}
  \item{control}{a list from \code{\link{cox_control}}.}
  \item{start}{optional start times of (start, stop] rows, each below its
    \code{time}; the row is at risk over \eqn{start < t \le time}.}
}
\details{
  The data are checked, sorted by stratum and time and passed to the native
  routine once; the checks, warnings and the handling of redundant columns
  are those of \code{\link{cox_fit}}. Missing values are errors here: there
  is no \code{na.action}. Data already sorted by time (without strata) are
  passed on without permuting them.
}
\value{
  An object of class \code{"cox_fit"} as described in \code{\link{cox_fit}},
  with the covariate matrix kept as \code{x} and without the formula
  components.
}
\examples{
x <- cbind(age = rossi$age, prio = rossi$prio)
fit <- cox_fit_matrix(x, rossi$week, rossi$arrest, strata = rossi$fin)
coef(fit)
sqrt(diag(vcov(fit)))
}
\keyword{survival}
