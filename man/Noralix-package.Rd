\name{Noralix-package}
\alias{Noralix-package}
\alias{Noralix}
\docType{package}
\title{Noralix: Cox Proportional-Hazards Models with an Exact Native Engine}
\description{
  Noralix fits Cox proportional-hazards models by Newton-Raphson iteration
  on the log partial likelihood in a native engine whose results are
  bit-reproducible, and gives the tools around such a model with the
  interface of R's own modelling functions. This page maps them.
}
\section{Fitting}{
  \describe{
    \item{\code{\link{cox_fit}}}{the model from a formula and a data frame,
      with \code{weights}, \code{subset}, \code{na.action}, \code{offset},
      \code{strata}, \code{cluster}, Efron or Breslow ties and an optional
      robust variance.}
    \item{\code{\link{cox_fit_matrix}}}{the same fit from a numeric matrix,
      without a formula.}
    \item{\code{\link{strata}}, \code{\link{cluster}}}{strata and clusters
      written as terms of the formula.}
    \item{\code{\link{cox_control}}}{tolerances and the iteration limit.}
    \item{\code{\link{follow_up}}}{the response, right-censored or in
      (start, stop] form for delayed entry, time-varying covariates and
      recurrent events.}
    \item{\code{\link{cox_split}}}{one-row-per-subject data cut into
      episodes at given times.}
  }
}
\section{Looking at a fit}{
  \describe{
    \item{\code{\link{summary.cox_fit}}}{hazard ratios with confidence
      intervals and the likelihood-ratio, Wald and score tests; also
      \code{print}, \code{coef}, \code{vcov}, \code{confint},
      \code{logLik}, \code{nobs}, \code{model.frame}, \code{model.matrix},
      \code{formula} and \code{terms}.}
    \item{\code{\link{anova.cox_fit}}}{sequential or nested-model
      likelihood-ratio tests.}
    \item{\code{\link{drop1.cox_fit}}}{tests of dropping or adding each
      term (\code{drop1}, \code{add1}), and through \code{extractAIC}
      model selection by \code{step}.}
    \item{\code{\link{predict.cox_fit}}}{linear predictors, relative risks,
      term contributions, survival probabilities and expected numbers of
      events.}
    \item{\code{\link{forest_plot}}}{the hazard ratios with their intervals
      in one picture.}
  }
}
\section{Survival curves}{
  \describe{
    \item{\code{\link{cox_baseline}}}{the baseline cumulative hazard of a
      fit, per stratum.}
    \item{\code{\link{cox_survival}}}{the curves of chosen covariate
      profiles, with bands that allow for the estimated coefficients.}
    \item{\code{\link{km_fit}}}{Kaplan-Meier curves per group with
      Greenwood standard errors, medians and other quantiles.}
    \item{\code{\link{logrank_test}}}{the log-rank test of two or more
      groups, stratified or weighted.}
    \item{\code{\link{plot.cox_survival}}}{plots of both kinds of curves on
      four scales, with censoring marks and a number-at-risk table
      (\code{plot.km_fit}, \code{plot.cox_fit} and the \code{lines}
      methods).}
  }
}
\section{Checking the model}{
  \describe{
    \item{\code{\link{residuals.cox_fit}}}{martingale, deviance, score,
      Schoenfeld, scaled Schoenfeld, dfbeta and dfbetas residuals.}
    \item{\code{\link{ph_test}}}{tests of proportional hazards per
      coefficient and globally, with a plot of the scaled Schoenfeld
      residuals against time.}
    \item{\code{\link{concordance}}}{Harrell's concordance index with its
      standard error.}
  }
}
\section{Output for other tools}{
  \code{\link{tidy.cox_fit}}: \code{tidy}, \code{glance} and
  \code{augment} for fits, and \code{tidy} and \code{glance} for curves,
  proportional-hazards tests, concordance, Kaplan-Meier curves
  (\code{\link{km_fit}}) and log-rank tests (\code{\link{logrank_test}});
  \code{\link{as.data.frame.cox_fit}} and the \code{as.data.frame} method
  of every other result.
}
\section{Data}{
  \code{\link{rossi}}: the recidivism of 432 released prisoners, used in
  the examples.
}
\section{Native interface}{
  The shared library exports the fitting routine and its matrix kernel (a
  generalised LDL' decomposition tolerant of singular and indefinite
  matrices, its solver and its inverse) for native callers; see the
  package README.
}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
summary(fit)
km <- km_fit(cbind(week, arrest) ~ fin, data = rossi)
logrank_test(cbind(week, arrest) ~ fin, data = rossi)
plot(km, risk.table = TRUE)
}
\keyword{package}
