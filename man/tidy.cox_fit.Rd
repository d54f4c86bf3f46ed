\name{tidy.cox_fit}
\alias{tidy.cox_fit}
\alias{glance.cox_fit}
\alias{augment.cox_fit}
\alias{tidy.cox_survival}
\alias{glance.cox_survival}
\alias{tidy.cox_ph_test}
\alias{glance.cox_ph_test}
\alias{tidy.cox_concordance}
\alias{glance.cox_concordance}
\title{Tidy Data Frames of Cox Models, Curves and Tests}
\description{
  \code{tidy} gives one row per coefficient (or per time of a curve, or
  per term of a test), \code{glance} one row per model, \code{augment} the
  data with one prediction and residual per row, all as plain data frames
  with the column names used by other tidy model output.
}
\usage{
\method{tidy}{cox_fit}(x, conf.int = FALSE, conf.level = 0.95,
     exponentiate = FALSE, ...)
\method{glance}{cox_fit}(x, ...)
\method{augment}{cox_fit}(x, data = NULL, newdata = NULL,
        type.predict = c("lp", "risk", "expected", "survival"),
        type.residuals = c("martingale", "deviance"), se_fit = FALSE, ...)
\method{tidy}{cox_survival}(x, ...)
\method{glance}{cox_survival}(x, ...)
\method{tidy}{cox_ph_test}(x, ...)
\method{glance}{cox_ph_test}(x, ...)
\method{tidy}{cox_concordance}(x, conf.int = FALSE, conf.level = 0.95, ...)
\method{glance}{cox_concordance}(x, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{cox_fit}} or \code{\link{cox_fit_matrix}},
    curves from \code{\link{cox_survival}}, a test from
    \code{\link{ph_test}} or a concordance from \code{\link{concordance}}.}
  \item{conf.int}{logical: add the columns \code{conf.low} and
    \code{conf.high}.}
  \item{conf.level}{the confidence level of the interval.}
  \item{exponentiate}{logical: give the hazard ratios \eqn{\exp(\beta)} and
    their interval instead of the coefficients; \code{std.error} stays on
    the scale of the coefficients.}
  \item{data}{the data the model was fitted to; by default its model
    frame, with the response as one column per part, named as in the data
    (\code{week} and \code{arrest} for \code{cbind(week, arrest)}), or
    \code{.time} and \code{.status} (\code{.start}, \code{.stop},
    \code{.status}) when the parts have no names of their own or a
    covariate has the name. It may have the rows the fit left out for
    missing values: they get \code{NA}.}
  \item{newdata}{a data frame to predict for instead; then there are no
    residuals.}
  \item{type.predict}{the \code{type} of \code{\link{predict.cox_fit}} for
    \code{.fitted}.}
  \item{type.residuals}{the \code{type} of \code{\link{residuals.cox_fit}}
    for \code{.resid}.}
  \item{se_fit}{logical: add \code{.se.fit}.}
  \item{\dots}{not used.}
}
\details{
  \code{tidy} of a fit has the columns \code{term}, \code{estimate},
  \code{std.error}, \code{statistic} (the Wald z) and \code{p.value}; the
  standard errors are the robust ones when the fit has a robust variance,
  and aliased coefficients are rows of \code{NA}. \code{strata()} and
  \code{cluster()} terms give no rows.

  \code{glance} of a fit gives \code{n}, \code{nevent}, the
  likelihood-ratio (\code{statistic.log}), score (\code{statistic.sc}),
  Wald (\code{statistic.wald}, robust for a robust fit) and robust score
  (\code{statistic.robust}, \code{NA} without a robust variance) tests with
  their p-values on \code{df} degrees of freedom, the concordance and its
  standard error, \code{logLik}, \code{AIC}, \code{BIC}, \code{nobs} (the
  number of events) and \code{converged}.

  \code{tidy} of curves has one row per curve and time, with
  \code{estimate} the survival, and its standard error and pointwise band;
  their \code{glance} gives one row per curve with \code{n},
  \code{nevent} and the median survival with its interval. \code{tidy} of
  a proportional-hazards test has one row per term (\code{statistic},
  \code{df}, \code{p.value}), its \code{glance} the global test. The
  concordance gives its estimate and standard error (\code{tidy}) and the
  pair counts (\code{glance}).
}
\value{A data frame.}
\seealso{\code{\link{as.data.frame.cox_fit}}}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio + strata(race),
               data = rossi)
tidy(fit, conf.int = TRUE, exponentiate = TRUE)
glance(fit)
head(augment(fit, type.predict = "risk"))
head(tidy(cox_survival(fit)))
glance(cox_survival(fit))
tidy(ph_test(fit))
glance(ph_test(fit))
tidy(concordance(fit), conf.int = TRUE)
}
\keyword{survival}
