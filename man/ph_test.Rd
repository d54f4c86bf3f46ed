\name{ph_test}
\alias{ph_test}
\alias{print.cox_ph_test}
\alias{plot.cox_ph_test}
\title{Test of Proportional Hazards}
\description{
  Tests, for each coefficient of a Cox model and for all together, whether
  the effect changes with time, from the Schoenfeld residuals against a
  transform of time; the plot shows the scaled Schoenfeld residuals with a
  smooth estimate of the time-varying coefficient.
}
\usage{
ph_test(fit, transform = c("km", "rank", "identity", "log"), global = TRUE,
        terms = TRUE)
\method{print}{cox_ph_test}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{cox_ph_test}(x, which = seq_len(ncol(x$y)), df = 4, level = 0.95,
     resid = TRUE, se = TRUE, xlab = NULL, ylab = NULL, col = 1, lwd = 2,
     max.points = 5000, ...)
}
\arguments{
  \item{fit}{a model made by \code{\link{cox_fit}} or
    \code{\link{cox_fit_matrix}}.}
  \item{transform}{the scale of time \eqn{g(t)}: \code{"km"} one minus the
    Kaplan-Meier estimate of the pooled data, \code{"rank"} the rank of the
    event times, \code{"identity"}, \code{"log"}, or a function of the event
    times.}
  \item{global}{logical: add the joint test of all coefficients.}
  \item{terms}{logical: one test per term of the formula (the columns of a
    factor, a spline or an interaction pooled, with as many degrees of
    freedom as the term has estimated coefficients); \code{FALSE} gives one
    test per coefficient. \code{strata()} and \code{cluster()} terms are
    not tested.}
  \item{x}{a \code{"cox_ph_test"} object.}
  \item{digits}{significant digits to print.}
  \item{which}{names or numbers of the coefficients to plot, one plot each.}
  \item{df}{the number of natural-spline basis functions of the smooth.}
  \item{level}{the confidence level of the pointwise band.}
  \item{resid}{logical: draw the scaled residuals.}
  \item{se}{logical: draw the band.}
  \item{max.points}{the most residuals drawn as points; past it the points
    are thinned to evenly spaced ranks along the time axis. \code{Inf} draws
    every one. The smooth and its band always use all of them.}
  \item{xlab, ylab, col, lwd, \dots}{graphical parameters.}
}
\details{
  For coefficient \eqn{j} the test is the score test, at the fitted
  coefficients, of adding the covariate times \eqn{g(t)} to the model, that
  is of \eqn{\beta_j(t) = \beta_j + \theta_j g(t)} against
  \eqn{\theta_j = 0}. Its score is the sum over events of \eqn{g(t)} times
  the Schoenfeld residual, and its variance comes from the risk-set
  variances of the covariates at the event times, less the part the fitted
  coefficients already explain. Each coefficient's test has one degree of
  freedom; a term of several columns is tested jointly on the block of its
  columns, and the global test adds all \eqn{x \cdot g(t)} terms at once. Ties, strata and
  weights are handled as in the fit.

  Where the fitted coefficients leave no information on a change of the
  effect over time (the variance of the score is rounding, or the
  coefficient drifts to infinity), the test is \code{NA}, with a warning,
  never a negative chi-square; the global test is then \code{NA} too.

  The plot draws, for each chosen coefficient, the scaled Schoenfeld
  residuals against \eqn{g(t)} (with the axis labelled in the original time
  units, at times spread evenly along the transformed scale), a weighted least-squares fit of them on a natural cubic spline in
  \eqn{g(t)} with \code{df} basis functions, and a pointwise band from the
  model-based variance of the scaled residuals. A horizontal dotted line
  marks the fitted coefficient: a flat smooth agrees with proportional
  hazards.
}
\value{
  An object of class \code{"cox_ph_test"}: \code{table} (columns
  \code{chisq}, \code{df}, \code{p}, one row per term, or per coefficient
  with \code{terms = FALSE}, and \code{GLOBAL}), \code{x} (transformed event times), \code{y} (scaled
  Schoenfeld residuals, scaled by the number of events as in
  \code{\link{residuals.cox_fit}}), \code{time}, \code{weights}, \code{var},
  \code{coef}, \code{transform} and \code{call}.
}
\seealso{\code{\link{residuals.cox_fit}}}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
pt <- ph_test(fit)
pt
ph_test(fit, transform = "log")$table
op <- par(mfrow = c(1, 3))
plot(pt)
par(op)
}
\keyword{survival}
