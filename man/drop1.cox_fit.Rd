\name{drop1.cox_fit}
\alias{drop1.cox_fit}
\alias{add1.cox_fit}
\alias{extractAIC.cox_fit}
\title{Adding and Dropping Terms of Cox Models}
\description{
  Tests each term of a Cox model for deletion or for addition, and gives
  the AIC that \code{\link[stats]{step}} uses to choose a model.
}
\usage{
\method{drop1}{cox_fit}(object, scope, scale = 0, test = c("none", "Chisq"),
      k = 2, trace = FALSE, ...)
\method{add1}{cox_fit}(object, scope, scale = 0, test = c("none", "Chisq"),
     k = 2, trace = FALSE, ...)
\method{extractAIC}{cox_fit}(fit, scale = 0, k = 2, ...)
}
\arguments{
  \item{object, fit}{a \code{"cox_fit"} object.}
  \item{scope}{for \code{drop1}, the terms to try dropping (a formula or
    their labels; by default every term whose removal keeps the model
    hierarchical); for \code{add1}, the terms to try adding, as a formula
    such as \code{~ . + x3 + x4} or their labels.}
  \item{scale}{must be 0: a Cox model has no dispersion parameter.}
  \item{test}{\code{"Chisq"} adds a test of each change; \code{"none"} gives
    the AIC only.}
  \item{k}{the penalty per coefficient: 2 for AIC, \code{log(nobs(fit))}
    (the number of events) for BIC.}
  \item{trace}{with a value above 1, a message for each refit.}
  \item{\dots}{not used.}
}
\details{
  The AIC is \eqn{-2} times the maximised log partial likelihood plus
  \code{k} times the number of estimated coefficients (aliased ones do not
  count); the baseline hazard is no parameter.

  \code{drop1} refits the model without the columns of each term, on the
  same rows and with the same strata, weights, offset, ties and control.
  \code{add1} refits through the call with each term added, so the data
  are read again; it stops when the added variable changes the rows in use
  (missing values), as comparing fits to different rows is meaningless.

  With \code{test = "Chisq"} each row gets the likelihood-ratio test of
  the change. On a fit with a robust variance (\code{robust = TRUE}) the
  likelihood ratio ignores the clustering, so the test becomes the robust
  Wald test of the coefficients of the term, from the robust variance of
  the larger model; a clustered fit without a robust variance gets the
  likelihood-ratio tests with a warning.

  \code{strata()} and \code{cluster()} terms are never dropped or added:
  \code{step} keeps them in every model it tries.
}
\value{
  \code{drop1} and \code{add1}: a data frame of class \code{"anova"} with
  columns \code{Df} and \code{AIC}, and with \code{test = "Chisq"} either
  \code{LRT} or \code{Wald}, and \code{Pr(>Chi)}; the first row,
  \code{<none>}, is the model itself. \code{extractAIC}: the equivalent
  degrees of freedom and the AIC.
}
\seealso{\code{\link{anova.cox_fit}}, \code{\link[stats]{step}}}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro +
               prio, data = rossi)
drop1(fit, test = "Chisq")
small <- cox_fit(cbind(week, arrest) ~ fin + strata(race), data = rossi)
add1(small, ~ . + age + prio + mar, test = "Chisq")
chosen <- step(fit, trace = 0)
formula(chosen)
chosen$anova
}
\keyword{survival}
\keyword{models}
