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
  \item{weights}{optional non-negative case (frequency) weights, evaluated
    in \code{data}. Multiplying all of them by a constant \eqn{c} leaves the
    coefficients unchanged and divides the variance by \eqn{c}; see Details.}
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
    \code{data}, with at least two distinct values; kept as
    \code{fit$cluster}. Giving it implies \code{robust = TRUE}: the
    variance is the sandwich with the score residuals summed within
    clusters.}
  \item{init}{optional initial coefficients, one per model-matrix column;
    zero by default. The likelihood-ratio and score tests compare the fit
    with these values.}
  \item{ties}{\code{"efron"} (default) or \code{"breslow"}: the handling of
    tied event times.}
  \item{control}{a list from \code{\link{cox_control}}.}
  \item{model, x, y}{logicals: keep the model frame, the model matrix and
    the response matrix in the result. The model matrix is kept in any
    case (without row names, as \code{model_matrix}, when \code{x = FALSE}),
    so that residuals, tests and curves never depend on the caller's data
    as it is later.}
  \item{robust}{logical: compute a robust (sandwich) variance, grouped by
    \code{cluster} when it is given, and store it as \code{robust_var}.
    \code{TRUE} by default when \code{cluster} is given; \code{FALSE}
    together with \code{cluster} is an error. \code{vcov(fit, robust =
    FALSE)} still gives the model-based variance.}
}
\details{
  The rows are sorted by stratum and time (stably, so tied rows keep their
  order), the native routine is called once, and every per-observation
  result is returned in the caller's row order.

  \emph{Convergence.} The native Newton-Raphson iteration stops when the
  relative change of the log partial likelihood is at most \code{eps}. The
  fit is reported as converged only when, in addition, the score statistic
  \eqn{u^T V u} at the returned point (score \eqn{u}, inverse information
  \eqn{V}, over the columns kept) is at most
  \eqn{\max(\code{eps} \cdot |L|, 10^{-8})}{max(eps * |L|, 1e-8)}, \eqn{L} the
  log partial likelihood there; near the maximum \eqn{u^T V u / 2} is the
  gain still to come. An iteration that ends elsewhere (after a trial step
  whose log-likelihood overflowed it returns to its last point, which then
  passes the relative test) is taken up again from zero coefficients, and
  then by damped Newton steps; leaving a non-zero \code{init} this way gives
  a warning, and the initial log-likelihood and the score test still refer
  to \code{init}. If no such point can be reached the fit stops with an
  error, or warns that its result is not the maximum. With
  \code{maxiter = 0} the fit is the evaluation at \code{init}, never
  converged, without any of this.

  \emph{Columns without an estimate.} Columns of the model matrix that are
  linear combinations of earlier columns (found by a weighted QR
  decomposition of the centred columns, as in \code{lm}) get \code{NA}
  coefficients and are named as redundant by \code{print} and
  \code{summary}. A column on which the data hold no information beyond the
  other columns (constant within every risk set, such as a covariate
  constant within strata, or too nearly collinear for the decomposition to
  separate) is \code{NA} too and named as such; a fit with no information
  at all (one observation per stratum, a single event alone in its risk set)
  is an error. A column whose pivot was dropped only because of the scale of
  the columns (with \code{cox_control(scale = FALSE)}) is refitted on
  standardized columns and estimated as usual. Both kinds of \code{NA}
  columns are left out of the variance matrix; no coefficient is reported
  with a standard error of 0 without a warning (below).

  \emph{Weights.} The fit runs on the weights divided by the power of two
  nearest to their geometric mean, and reports everything on the caller's
  weights: with weights \eqn{c w} instead of \eqn{w} the coefficients are
  equal, the variance is divided by \eqn{c}, the log partial likelihood is
  \eqn{c L - c \log(c) D}{c * L - c * log(c) * D} (\eqn{D} the weighted
  number of events on \eqn{w}), and the likelihood-ratio, Wald and score
  statistics are multiplied by \eqn{c}; AIC follows the log-likelihood.
  Weights whose log partial likelihood is beyond double precision are an
  error. The diagnostics work on the same divided weights and map back in
  the same way: residuals, the robust variance, the concordance and its
  standard error, baseline hazards and curves are the same on \eqn{c w}
  (but the scaled Schoenfeld residuals, whose departures from the
  coefficients are divided by \eqn{c}, and the dfbetas, which are divided
  by the standard errors and so multiplied by \eqn{\sqrt{c}}{sqrt(c)}),
  the variances of curves and predictions are divided by \eqn{c} (their
  standard errors by \eqn{\sqrt{c}}{sqrt(c)}), event weights and the
  chi-squares of \code{ph_test}, \code{anova}, \code{drop1} and
  \code{add1} are multiplied by \eqn{c}. The pair counts of
  \code{concordance} grow with \eqn{c^2}; where that is beyond double
  precision they come out as \code{Inf} or 0 with a warning.

  \emph{Monotone likelihood.} A coefficient drifts to infinity when a
  covariate, alone or with others, separates the events from the other
  members of their risk sets, or a factor level has no events: the
  likelihood then rises without bound. Coefficients without variance, within one
  standard error of zero with an effect of more than a half per standard
  deviation of their covariate, or with an effect of more than three per
  standard deviation are suspects. One drifts alone when, in the data, the
  value of its covariate at every event is the largest of its risk set (the
  smallest, for a drift to minus infinity) and some risk set holds a
  smaller (larger) one; far along a drift the likelihood is flat to the last
  bit, so this is read off the data, not off the likelihood. Otherwise the
  coefficients are moved on along the Newton direction and the log partial
  likelihood evaluated there: only when it does not fall does the fit warn
  and name them. A drifting coefficient whose information underflowed is
  reported where, drawn back towards zero, the log partial likelihood first
  comes within \code{eps} (relative) of its value at the fitted point; there
  its standard error is positive (and large). Any other coefficient whose
  variance is 0 comes with a warning that it is lost. A fit that does not
  converge within \code{maxiter} iterations also gives a warning.

  A log partial likelihood that is not finite at \code{init} (for
  instance when the offset or \code{init} makes \code{exp()} of the linear
  predictor overflow) is an error, as are times, covariates, weights or
  offsets that are not finite, a status other than 0/1, negative weights, a
  wrong length of \code{init}, data without rows or without events, and a
  covariate on a scale at which the variance of its coefficient is beyond
  double precision.
  The messages name the variable and the usual
  cause: a factor, character or complex time or status inside
  \code{cbind()} (which would turn a factor into its level codes), a status
  coded 1/2, a covariate so large that its sums overflow. Negative times
  give a warning: the model can be fitted, but they are nearly always a
  data error.
}
\value{
  An object of class \code{"cox_fit"}: a list with components
  \item{coefficients}{named coefficients, \code{NA} for redundant columns.}
  \item{var}{variance matrix (inverse information) of the estimated coefficients.}
  \item{loglik}{log partial likelihood at \code{init} and at the estimate.}
  \item{score}{score-test statistic at \code{init}.}
  \item{iter, converged, flag}{number of iterations, convergence (in the
    sense given in Details), and the native status flag (the rank of the information matrix, or 1000 when
    \code{maxiter} was reached).}
  \item{n, nevent}{numbers of observations and of events.}
  \item{means}{weighted means of the model-matrix columns.}
  \item{linear.predictors}{offset plus the centred covariates times the
    coefficients, one per row used.}
  \item{ties, control}{as given.}
  \item{y, strata, weights, offset, x, cluster}{the data of the fit (\code{NULL}
    when absent or not kept).}
  \item{model_matrix}{the model matrix when \code{x = FALSE}: what the
    diagnostics work from.}
  \item{data_check}{with \code{y = FALSE}, a fingerprint of the response.
    What has to be rebuilt
    from the caller's data (the model frame without \code{model = TRUE},
    the response without \code{y = TRUE}) is compared with the fit and
    refused with \dQuote{the data of this fit have changed since it was
    fitted} when it differs.}
  \item{call, terms, formula, xlevels, contrasts, na.action, assign}{as in \code{lm}.}
  \item{aliased, uninformative, infinite}{which coefficients were not
    estimated (redundant or without information), the names of those
    without information, and the names of those drifting to infinity.}
  \item{robust_var}{the robust variance, or \code{NULL}.}
  \item{weight_scale}{the power of two the weights were divided by for the
    computations (1 without weights or for weights around 1).}
  \item{sort_order, start_rows}{the rows in the order of the computations
    (by stratum and stop time) and, for (start, stop] data, the positions in
    that order by start time, counted from 0: the diagnostics reuse them
    instead of sorting again.}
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
