\name{cox_fit}
\alias{cox_fit}
\alias{cox_fit_object}
\title{Fit a Cox Proportional-Hazards Model}
\description{
  Fits a Cox proportional-hazards regression model by maximising the log
  partial likelihood, with Efron's or Breslow's handling of tied event
  times, strata, case weights and offsets. The interface follows
  \code{\link[stats]{lm}}: a formula, a data frame, and the usual
  \code{weights}, \code{subset}, \code{na.action} and \code{offset}.
}
\usage{
cox_fit(formula, data, weights, subset, na.action, offset, strata, cluster,
        init, ties = c("efron", "breslow"), control = cox_control(),
        model = FALSE, x = FALSE, y = TRUE, robust = FALSE)
}
\arguments{
  \item{formula}{a two-sided formula. The left-hand side must evaluate to a
    two-column matrix of follow-up time and status, for example
    \code{cbind(time, status)}; status is 0 (censored) or 1 (event), or
    logical. A three-column matrix \code{cbind(start, stop, status)}, or
    \code{\link{follow_up}(start, stop, status)}, gives counting-process
    data: a row is at risk at time \eqn{t} when \eqn{start < t \le stop},
    which expresses delayed entry, time-varying covariates (one row per
    interval, see \code{\link{cox_split}}) and recurrent events. The right-hand side is any formula that
    \code{\link[stats]{model.matrix}} accepts: factors (coded with the
    current contrasts), interactions, transformations and \code{offset()}
    terms, and the special terms \code{\link{strata}(\dots)} and
    \code{\link{cluster}(id)}, which take the place of the \code{strata}
    and \code{cluster} arguments and are no covariates. There is no intercept: the baseline hazard takes its place, and
    its column is dropped from the model matrix.}
  \item{data}{an optional data frame in which the variables are found.}
  \item{weights}{optional non-negative case weights, evaluated in \code{data}.}
  \item{subset}{an optional expression selecting the rows to use.}
  \item{na.action}{a function for rows with missing values, by default
    \code{getOption("na.action")}. With \code{\link[stats]{na.exclude}},
    \code{predict()} pads its results with \code{NA}.}
  \item{offset}{an optional vector added to the linear predictor with
    coefficient 1, evaluated in \code{data}; adds to any \code{offset()}
    terms of the formula.}
  \item{strata}{an optional vector or factor, evaluated in \code{data}: each
    stratum has its own baseline hazard. Several grouping variables are
    combined with \code{\link{interaction}}.}
  \item{cluster}{an optional vector of cluster identifiers, evaluated in
    \code{data}, used by the robust variance; kept as \code{fit$cluster}.}
  \item{init}{optional initial coefficients, one per model-matrix column;
    zero by default. The likelihood-ratio and score tests compare the fit
    with these values.}
  \item{ties}{\code{"efron"} (default) or \code{"breslow"}: the handling of
    tied event times.}
  \item{control}{a list from \code{\link{cox_control}}.}
  \item{model, x, y}{logicals: keep the model frame, the model matrix and
    the response matrix in the result.}
  \item{robust}{logical: compute a robust (sandwich) variance, grouped by
    \code{cluster} when it is given, and store it as \code{robust_var}.}
}
\details{
  The rows are sorted by stratum and time (stably, so tied rows keep their
  order), the native routine is called once, and every per-observation
  result is returned in the caller's row order.

  Columns of the model matrix that are linear combinations of earlier
  columns get \code{NA} coefficients, as in \code{lm}, and are left out of
  the variance matrix. A fit that does not converge within
  \code{maxiter} iterations gives a warning. So does a coefficient that
  drifts to infinity, which happens when a covariate separates the events
  from the other members of their risk sets (the likelihood then increases
  monotonically); the warning names it. A log partial likelihood that is not
  finite at \code{init} (for instance when the offset or \code{init} makes
  \code{exp()} of the linear predictor overflow) is an error, as are times,
  covariates, weights or offsets that are not finite, a status other than
  0/1, negative weights, a wrong length of \code{init}, and data without
  rows or without events.
}
\value{
  An object of class \code{"cox_fit"}: a list with components
  \item{coefficients}{named coefficients, \code{NA} for redundant columns.}
  \item{var}{variance matrix (inverse information) of the estimated coefficients.}
  \item{loglik}{log partial likelihood at \code{init} and at the estimate.}
  \item{score}{score-test statistic at \code{init}.}
  \item{iter, converged, flag}{number of iterations, convergence, and the
    native status flag (the rank of the information matrix, or 1000 when
    \code{maxiter} was reached).}
  \item{n, nevent}{numbers of observations and of events.}
  \item{means}{weighted means of the model-matrix columns.}
  \item{linear.predictors}{offset plus the centred covariates times the
    coefficients, one per row used.}
  \item{ties, control}{as given.}
  \item{y, strata, weights, offset, x, cluster}{the data of the fit (\code{NULL}
    when absent or not kept).}
  \item{call, terms, formula, xlevels, contrasts, na.action, assign}{as in \code{lm}.}
  \item{aliased, infinite}{which coefficients were redundant, and the names
    of those drifting to infinity.}
  \item{robust_var}{the robust variance, or \code{NULL}.}
}
\seealso{
  \code{\link{cox_fit_matrix}} for the matrix interface,
  \code{\link{cox_control}}, \code{\link{summary.cox_fit}},
  \code{\link{predict.cox_fit}}, \code{\link{anova.cox_fit}}.
}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
fit
summary(fit)

## a factor, a stratified fit and an update
cox_fit(cbind(week, arrest) ~ age * fin + prio, data = rossi, strata = wexp)
update(fit, . ~ . + mar, ties = "breslow")
}
\keyword{survival}
\keyword{regression}
