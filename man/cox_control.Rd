\name{cox_control}
\alias{cox_control}
\title{Control Values for Cox Model Fitting}
\description{
  Tolerances, iteration limit and scaling of the Newton-Raphson fit used by
  \code{\link{cox_fit}} and \code{\link{cox_fit_matrix}}.
}
\usage{
cox_control(eps = 1e-9, toler = 1e-11, maxiter = 20L, scale = TRUE)
}
\arguments{
  \item{eps}{convergence tolerance: the iteration stops when the relative
    change of the log partial likelihood, \eqn{|1 - L_{old}/L_{new}|}, is at
    most \code{eps}. It must be positive and below 1: from 1 on the test
    would pass even for an infinite log-likelihood. \code{\link{cox_fit}}
    also asks for a vanishing score before it calls a fit converged.}
  \item{toler}{singularity tolerance of the decomposition of the information
    matrix, relative to its largest diagonal element; a pivot below it marks
    its column as redundant. It must be well below \code{eps} and below 1;
    the default finds exactly collinear columns without discarding merely
    correlated ones.}
  \item{maxiter}{maximum number of iterations. \code{0} evaluates the model
    at \code{init} without iterating (no warning is given).}
  \item{scale}{logical: rescale each covariate to unit weighted mean absolute
    deviation during the fit. Results are reported on the original scale;
    scaling makes the singularity tolerance independent of the units of the
    covariates, so \code{TRUE} is recommended.}
}
\value{A list with elements \code{eps}, \code{toler}, \code{maxiter} (integer)
  and \code{scale}.}
\examples{
cox_control()
fit <- cox_fit(cbind(week, arrest) ~ fin + age, data = rossi,
               control = cox_control(eps = 1e-12, maxiter = 50))
fit$iter
}
\keyword{survival}
