\name{logrank_test}
\alias{logrank_test}
\alias{print.logrank_test}
\alias{as.data.frame.logrank_test}
\alias{tidy.logrank_test}
\alias{glance.logrank_test}
\title{Log-Rank Test and its Weighted Family}
\description{
  Compares the survival of two or more groups by the log-rank test,
  optionally within strata and with the weights of the Fleming-Harrington
  family, which stress early or late differences; for right-censored rows
  or for (start, stop] rows (delayed entry, several rows per subject).
}
\usage{
logrank_test(formula, data, subset, na.action, strata, weights, rho = 0,
             gamma = 0)

\method{print}{logrank_test}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{logrank_test}(x, row.names = NULL, optional = FALSE, ...)
\method{tidy}{logrank_test}(x, ...)
\method{glance}{logrank_test}(x, ...)
}
\arguments{
  \item{formula}{a two-sided formula: on the left a two-column matrix of
    follow-up time and status, or a three-column one of start, stop and
    status (\code{cbind(start, stop, status)} or
    \code{\link{follow_up}(start, stop, status)}), as in
    \code{\link{cox_fit}}; on the right the
    grouping variables joined by \code{+}, one group for each combination
    present in the data (at least two).}
  \item{data}{an optional data frame in which the variables are found.}
  \item{subset}{an optional expression selecting the rows to use.}
  \item{na.action}{a function for rows with missing values.}
  \item{strata}{an optional factor, evaluated in \code{data}: the groups
    are compared within each stratum and the comparisons added up. Combine
    several variables with \code{\link{interaction}}, or give them as a
    \code{\link{strata}()} term of the formula instead.}
  \item{weights}{optional non-negative case weights, evaluated in \code{data}.}
  \item{rho, gamma}{the exponents of the weight
    \eqn{S(t-)^\rho (1 - S(t-))^\gamma}{S(t-)^rho (1 - S(t-))^gamma} of each
    event time, with \eqn{S(t-)} the Kaplan-Meier estimate of the pooled
    groups of the stratum just before the time. \code{rho = 0, gamma = 0}
    is the log-rank test, \code{rho = 1, gamma = 0} stresses early
    differences (a generalised Wilcoxon test close to Peto and Peto's), and
    \code{gamma > 0} late ones.}
  \item{x}{a \code{"logrank_test"} object.}
  \item{digits}{significant digits to print.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}};
    \code{optional} is ignored.}
  \item{\dots}{unused.}
}
\details{
  At each event time of a stratum, with \eqn{n} at risk and \eqn{d} events
  in all, of which \eqn{n_g} and \eqn{d_g} in group \eqn{g}, the group
  contributes \eqn{w (d_g - d\, n_g / n)} to the score and the groups the
  hypergeometric covariance
  \eqn{w^2\, d (n - d) / (n - 1)\, (n_g / n) (\delta_{gh} - n_h / n)}{w^2 d (n - d) / (n - 1) (n_g / n) (delta_gh - n_h / n)}.
  The statistic is \eqn{U' V^- U} with \eqn{V^-} a generalised inverse, on
  as many degrees of freedom as \eqn{V} has rank (the number of groups less
  one, as a rule). Numbers at risk and of events are sums of the case
  weights. Without tied event times the log-rank statistic equals the score
  test of a Cox model with the groups as a factor.

  With a three-column response a row is at risk at \eqn{t} when
  \eqn{start < t \le stop}{start < t <= stop}, and the numbers at risk are
  counted over those risk sets, for every group, stratum and weight alike;
  \eqn{S(t-)} is then the product-limit estimate over the same risk sets,
  as \code{\link{km_fit}} gives it for delayed entry. Rows whose entries are
  all 0 give the test of the two-column response, and splitting rows at
  any times leaves the test unchanged. Each event time's table is
  conditional on its risk set, so a time when nobody is at risk needs no
  special handling; across such a gap \eqn{S(t-)} is a product of
  conditional pieces, still a valid weight as it depends only on what
  happened before the time. \code{n} in the table counts rows, not
  subjects.
}
\value{
  An object of class \code{"logrank_test"}, a list with
  \item{table}{a data frame with one row per group: \code{n} (the number of
    rows), \code{observed} and \code{expected} events (unweighted
    by \eqn{w}), \code{(O-E)^2/E} and \code{(O-E)^2/V} (the score of the
    group squared over its variance).}
  \item{score, var}{the score vector \eqn{U} and its variance \eqn{V}.}
  \item{chisq, df, p.value}{the test.}
  \item{rho, gamma, nstrata, intervals, variables, na.action, call}{the
    weights, the number of strata, whether the rows are (start, stop]
    rows, the grouping variables, the rows removed for missing values and
    the call.}
  \code{as.data.frame} gives the table with the group labels as a column,
  \code{\link{tidy}} the groups with \code{group}, \code{n},
  \code{observed} and \code{expected}, and \code{\link{glance}} the test in
  one row: \code{statistic}, \code{df}, \code{p.value}, \code{rho},
  \code{gamma}, \code{nstrata}.
}
\seealso{\code{\link{km_fit}} for the curves being compared.}
\examples{
logrank_test(cbind(week, arrest) ~ fin, data = rossi)
# within work-experience strata, and stressing early differences
logrank_test(cbind(week, arrest) ~ fin, data = rossi, strata = wexp)
logrank_test(cbind(week, arrest) ~ fin + strata(wexp, paro), data = rossi)
logrank_test(cbind(week, arrest) ~ fin, data = rossi, rho = 1)
as.data.frame(logrank_test(cbind(week, arrest) ~ race + mar, data = rossi))
glance(logrank_test(cbind(week, arrest) ~ fin, data = rossi, gamma = 1))
# (start, stop] rows: the same test after splitting the follow-up
pw <- cox_split(rossi, cut = c(13, 26, 39), time = "week", event = "arrest", id = "id")
logrank_test(follow_up(start, week, arrest) ~ fin, data = pw)
}
\keyword{survival}
\keyword{htest}
