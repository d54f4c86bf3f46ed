\name{summary.cox_fit}
\alias{summary.cox_fit}
\alias{print.summary.cox_fit}
\alias{print.cox_fit}
\alias{coef.cox_fit}
\alias{vcov.cox_fit}
\alias{confint.cox_fit}
\alias{logLik.cox_fit}
\alias{nobs.cox_fit}
\alias{model.frame.cox_fit}
\alias{model.matrix.cox_fit}
\alias{formula.cox_fit}
\alias{terms.cox_fit}
\title{Summaries and Accessors of Cox Model Fits}
\description{
  Methods for objects made by \code{\link{cox_fit}} and
  \code{\link{cox_fit_matrix}}.
}
\usage{
\method{summary}{cox_fit}(object, conf.level = 0.95, robust = !is.null(object$robust_var), ...)
\method{print}{summary.cox_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{print}{cox_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{cox_fit}(object, complete = TRUE, ...)
\method{vcov}{cox_fit}(object, complete = TRUE, robust = !is.null(object$robust_var), ...)
\method{confint}{cox_fit}(object, parm, level = 0.95, ...)
\method{logLik}{cox_fit}(object, ...)
\method{nobs}{cox_fit}(object, use.fallback = FALSE, ...)
\method{model.frame}{cox_fit}(formula, ...)
\method{model.matrix}{cox_fit}(object, ...)
\method{formula}{cox_fit}(x, ...)
\method{terms}{cox_fit}(x, ...)
}
\arguments{
  \item{object, x, formula}{a \code{"cox_fit"} object (or its summary for
    \code{print.summary.cox_fit}).}
  \item{conf.level, level}{confidence level of the intervals.}
  \item{digits}{significant digits to print.}
  \item{complete}{logical: include the redundant (\code{NA}) coefficients,
    with \code{NA} rows and columns of the variance matrix.}
  \item{robust}{logical: the robust variance instead of the inverse
    information; the default uses it when the fit has one, and asking for
    it from a fit without one is an error.}
  \item{parm}{names or positions of the coefficients.}
  \item{use.fallback}{accepted for \code{\link{step}}, which passes it;
    the number of events needs no fallback.}
  \item{\dots}{further arguments: for \code{model.frame} and
    \code{model.matrix}, \code{data}, \code{subset} or \code{na.action} to
    build them from other data; for the print methods, arguments of
    \code{\link{printCoefmat}}. Any other argument is an error rather than
    being ignored.}
}
\details{
  \code{summary} gives, for each coefficient, the estimate, its hazard ratio
  \code{exp(coef)}, standard error, Wald z and p-value, a confidence interval
  of the hazard ratio, and the likelihood-ratio, Wald and score tests of all
  coefficients together (against \code{init}, zero by default), with their
  degrees of freedom. Redundant coefficients and coefficients drifting to
  infinity are listed under the table. A fit with a robust variance (made
  with \code{robust = TRUE} or a \code{cluster}) shows the robust standard
  errors next to the model-based ones, says how the variance was formed
  (for example \dQuote{robust variance, clustered on id}), and its Wald
  test and an added robust score test use the robust variance;
  \code{robust = FALSE} gives the model-based tables instead. The last
  line gives Harrell's concordance of the fit (see
  \code{\link{concordance}}).

  The methods check that the parts of the fit agree (one variance row per
  estimated coefficient, a known tie method) and stop on a fit edited so
  that they do not.

  \code{confint} gives Wald intervals on the coefficient scale; take
  \code{exp()} for hazard ratios.

  A partial likelihood counts events rather than rows: \code{nobs} returns
  the number of events, which \code{logLik} passes on, so that
  \code{\link{BIC}} penalises by the log of the number of events. The number
  of observations is \code{fit$n}.

  \code{model.frame} and \code{model.matrix} return the stored frame or
  matrix when the fit kept them (\code{model = TRUE}, \code{x = TRUE}) and
  otherwise rebuild them from the call, as for \code{lm}. \code{update}
  works through the stored call.
}
\value{
  \code{summary} returns an object of class \code{"summary.cox_fit"} with
  components \code{coefficients}, \code{conf.int}, \code{tests} (a matrix of
  statistic, df and p), \code{concordance}, \code{n}, \code{nevent},
  \code{loglik} and more; the
  accessors return what their generics promise.
}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
summary(fit, conf.level = 0.9)
coef(fit); vcov(fit); confint(fit)
c(AIC = AIC(fit), BIC = BIC(fit), events = nobs(fit))
head(model.matrix(fit))
formula(fit)
}
\keyword{survival}
