\name{cox_survival}
\alias{cox_survival}
\alias{print.cox_survival}
\alias{summary.cox_survival}
\alias{print.summary.cox_survival}
\alias{as.data.frame.cox_survival}
\title{Survival Curves from a Cox Model}
\description{
  Predicted survival curves for covariate profiles, with standard errors and
  pointwise confidence bands that allow for the uncertainty of the estimated
  coefficients.
}
\usage{
cox_survival(fit, newdata, times, conf.int = 0.95,
             conf.type = c("log", "log-log", "plain"), na.action = na.pass)

\method{print}{cox_survival}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{cox_survival}(object, times, ...)
\method{as.data.frame}{cox_survival}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{cox_fit}} or \code{\link{cox_fit_matrix}}.}
  \item{newdata}{a data frame of covariate profiles, one curve per row (for
    \code{cox_fit_matrix} fits a matrix or data frame with the covariate
    columns). Omitted: a single profile at the covariate means. For a
    stratified fit a column \code{strata}, or the variables of the fit's
    \code{strata} argument, picks the stratum of each row; without it every
    row gets a curve in every stratum. Row names label the curves.}
  \item{times}{times at which to evaluate the curves. Omitted: every event
    time of the curve's stratum.}
  \item{conf.int}{the level of the pointwise confidence bands,
    \code{TRUE} for 0.95, or \code{FALSE} for none.}
  \item{conf.type}{the scale on which the bands are symmetric: \code{"log"}
    (of the survival, i.e. the cumulative hazard), \code{"log-log"} or
    \code{"plain"} (the survival itself, clipped to [0, 1]).}
  \item{na.action}{what to do with the rows of \code{newdata} that have a
    missing covariate, offset or stratum, as in \code{\link{predict.cox_fit}}:
    \code{\link{na.pass}} (the default) and \code{\link{na.exclude}} give
    them curves of \code{NA}, \code{\link{na.omit}} leaves them out (the
    \code{profile} column keeps numbering the curves by their rows of
    \code{newdata}), and \code{\link{na.fail}} stops with an error naming
    the first such row by its row name.}
  \item{x, object}{a \code{cox_survival} object.}
  \item{digits}{significant digits to print.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}};
    \code{optional} is ignored.}
  \item{\dots}{unused.}
}
\details{
  For a profile \eqn{z} with linear predictor \eqn{\eta = (z - \bar z)'\beta}{eta = (z - zbar)' beta}
  plus its offset, the cumulative hazard is \eqn{\exp(\eta)}{exp(eta)} times
  the centred baseline of \code{\link{cox_baseline}}, and the survival is
  \eqn{\exp(-H)}{exp(-H)}. Its variance is estimated by
  \deqn{\exp(2\eta) \left[ \sum_{t_j \le t} \frac{w_j}{S_0(t_j)^2} + d(t)' V d(t) \right],
        \quad d(t) = \sum_{t_j \le t} (z - \bar x(t_j))\, dH_0(t_j),}{
        exp(2 eta) [ sum w_j / S0(t_j)^2 + d(t)' V d(t) ],  d(t) = sum (z - xbar(t_j)) dH0(t_j),}
  where the sums run over the event times, \eqn{w_j} is the event weight of the time,
  \eqn{S_0}{S0} its weighted risk total, \eqn{\bar x}{xbar} the risk-weighted
  covariate mean of the risk set and \eqn{V} the variance matrix of the
  coefficients. The first term is the variance of the baseline for known
  coefficients, the second the contribution of their estimation. With
  either tie method the events of a time are shared out over its whole risk
  set in proportion to risk (see \code{\link{cox_baseline}}), so that the
  curve of a training subject's covariates at its time is
  the exponential of minus its expected number of events, as in
  \code{\link{predict.cox_fit}} and \code{\link{residuals.cox_fit}}.

  A curve stays at 1 before the first event of its stratum and is
  \code{NA} after the last follow-up time of the stratum. All computations are
  linear in the number of observations (one sorted pass per fit, then one
  cumulative sum per curve).
}
\value{
  \code{cox_survival} returns an object of class \code{"cox_survival"},
  a list with
  \item{table}{the tidy data frame of all curves (also returned by
    \code{as.data.frame}): \code{curve} (a factor of curve labels),
    \code{profile} (the row of \code{newdata}), \code{strata} (stratified
    fits), \code{time}, \code{n.risk}, \code{n.event} (events since the
    previous row of the curve), \code{cumhaz}, \code{se.cumhaz}, \code{surv},
    \code{se.surv} and, with bands, \code{lower} and \code{upper}.}
  \item{curves}{one row per curve: its label, profile, number of subjects
    and events in its stratum, median survival time with its confidence
    limits (the first event times at which the curve and its bands reach
    0.5; left \code{NA} for curves evaluated at chosen \code{times}, where
    \code{print} works them out from the full curves), and the end of
    follow-up.}
  \item{conf.int, conf.type, times, call}{the arguments.}
  \item{pieces, profiles, curve_stratum}{the per-stratum sums of the fit,
    the covariate profiles and the stratum of each curve: what
    \code{summary} needs to evaluate the curves at other times without the
    fit.}

  \code{print} shows the curves with their median survival. \code{summary}
  evaluates them at \code{times} (by default a few round times across the
  follow-up) and returns an object of class \code{"summary.cox_survival"}
  that prints one table per curve. \code{as.data.frame} returns
  \code{table}.
}
\seealso{\code{\link{plot.cox_survival}}, \code{\link{cox_baseline}};
  \code{\link{km_fit}} for the Kaplan-Meier estimate without a model.}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
profiles <- data.frame(fin = c("no", "yes"), age = 25, prio = 2,
                       row.names = c("no aid", "aid"))
s <- cox_survival(fit, profiles)
s
summary(s, times = c(13, 26, 52))
head(as.data.frame(s))

# one row per stratum picked through newdata
sfit <- cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, strata = fin)
cox_survival(sfit, data.frame(age = 30, prio = 1, fin = "yes"), times = 52,
             conf.type = "log-log")$table
}
\keyword{survival}
