\name{km_fit}
\alias{km_fit}
\alias{print.km_fit}
\alias{summary.km_fit}
\alias{print.summary.km_fit}
\alias{quantile.km_fit}
\alias{as.data.frame.km_fit}
\alias{as.data.frame.summary.km_fit}
\alias{tidy.km_fit}
\alias{glance.km_fit}
\title{Kaplan-Meier Survival Curves}
\description{
  The Kaplan-Meier (product-limit) estimate of the survival curve of each
  group, with Greenwood standard errors and pointwise confidence bands on
  the log, log-log or plain scale; for right-censored rows or for
  (start, stop] rows (delayed entry, several rows per subject).
}
\usage{
km_fit(formula, data, weights, subset, na.action, conf.int = 0.95,
       conf.type = c("log", "log-log", "plain"))

\method{print}{km_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{km_fit}(object, times, ...)
\method{quantile}{km_fit}(x, probs = c(0.25, 0.5, 0.75), conf.int = TRUE, ...)
\method{as.data.frame}{km_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{as.data.frame}{summary.km_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{tidy}{km_fit}(x, ...)
\method{glance}{km_fit}(x, ...)
}
\arguments{
  \item{formula}{a two-sided formula: on the left a two-column matrix of
    follow-up time and status (0 censored, 1 event, or logical), or a
    three-column one of start, stop and status (\code{cbind(start, stop,
    status)} or \code{\link{follow_up}(start, stop, status)}), as in
    \code{\link{cox_fit}}; on the right the grouping variables joined by
    \code{+}, one curve for each combination present in the data, or
    \code{1} for a single curve. A \code{\link{strata}()} term groups the
    curves like its variables written out.}
  \item{data}{an optional data frame in which the variables are found.}
  \item{weights}{optional non-negative case weights, evaluated in \code{data}.}
  \item{subset}{an optional expression selecting the rows to use.}
  \item{na.action}{a function for rows with missing values, by default
    \code{getOption("na.action")}.}
  \item{conf.int}{the level of the pointwise bands, \code{TRUE} for 0.95,
    or \code{FALSE} for none; for \code{quantile}, whether to give the confidence limits.}
  \item{conf.type}{the scale on which the bands are symmetric: \code{"log"}
    (of the survival), \code{"log-log"} or \code{"plain"} (the survival
    itself, clipped to [0, 1]).}
  \item{x, object}{a \code{"km_fit"} object (for \code{as.data.frame}, also
    its summary).}
  \item{digits}{significant digits to print.}
  \item{times}{times at which to evaluate the curves; by default every
    event time.}
  \item{probs}{probabilities of the event for the quantiles, strictly
    between 0 and 1; 0.5 gives the median survival time.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}};
    \code{optional} is ignored.}
  \item{\dots}{unused.}
}
\details{
  At each event time \eqn{t_j} of a group, with \eqn{n_j} the (weighted)
  number at risk and \eqn{d_j} the (weighted) number of events, the estimate
  is \eqn{\hat S(t) = \prod_{t_j \le t} (1 - d_j / n_j)}{S(t) = prod (1 - d_j / n_j)}
  and Greenwood's variance of its logarithm is
  \eqn{\sum_{t_j \le t} d_j / (n_j (n_j - d_j))}{sum d_j / (n_j (n_j - d_j))}.
  The \code{"log"} band is \eqn{\hat S \exp(\pm z\, se)}{S exp(-+ z se)} with
  \eqn{se} the square root of that variance (capped at 1), the
  \code{"log-log"} band is symmetric for \eqn{\log(-\log S)}{log(-log S)},
  and the \code{"plain"} band is \eqn{\hat S \pm z\, \hat S\, se}{S -+ z S se}.
  Once a curve reaches zero its standard error and bands are \code{NA}.

  The numbers at risk and of events are the sums of the case weights, and
  so counts without weights. The estimate uses the same risk-set sums as
  the survival curves of a Cox model (\code{\link{cox_survival}}), here with
  no covariates.

  With a three-column response a row is at risk at \eqn{t} when
  \eqn{start < t \le stop}{start < t <= stop}: it counts from just after its
  entry to its stop, so that late entries (left truncation) join the risk
  sets only once they are observed and a subject split into several rows
  is counted once at every time. \eqn{n_j} is then the (weighted) number of
  rows at risk at \eqn{t_j} and \eqn{d_j} the events among them; the
  product, Greenwood's variance and the bands are as above. The estimate
  is the survival beyond each time of those still event-free at the
  earliest entry of the group. Rows whose entries are all 0 give the
  curves of the two-column response, and splitting rows at any times
  leaves the curves unchanged. Weights are summed so that small risk sets
  beside rows of much larger weight that enter later keep their digits.

  If, after a group's earliest entry, there is a time when none of its
  rows is at risk while rows enter later (a gap in the risk set), the
  hazard in that gap is not observed and the survival beyond it is
  undefined: the curve stops at the start of the gap, with a warning that
  names it and the number of event times left out. Its estimate is
  \code{NA} after that time in \code{summary}, and the median and
  quantiles are those of the curve up to there. For the survival of those
  at risk after the gap, estimate it from the rows that end after it.

  A quantile \eqn{p} is the first event time at which the curve is at or
  below \eqn{1 - p}; its confidence limits are the first times at which the
  lower and the upper band are. A quantile the curve does not reach is
  \code{NA}.
}
\value{
  \code{km_fit} returns an object of class \code{"km_fit"}, a list with
  \item{table}{one row per group and event time (also returned by
    \code{as.data.frame}): \code{curve} (a factor of group labels such as
    \code{"fin=yes"}), \code{time}, \code{n.risk}, \code{n.event},
    \code{surv}, \code{std.err} (of the survival) and, with bands,
    \code{lower} and \code{upper}.}
  \item{curves}{one row per group: its label, number of rows \code{n}, of
    events, the median survival time with its confidence limits, and the
    end of follow-up (for (start, stop] rows also \code{gap}, the time
    the curve stops at a gap in the risk set, \code{NA} without one).}
  \item{follow}{the rows of each group sorted by time, with status and
    weight (and \code{start} for (start, stop] rows), for the numbers at
    risk at other times and the censoring marks.}
  \item{conf.int, conf.type, call, variables, na.action, weighted,
    intervals}{the level and scale of the bands, the call, the grouping
    variables, the rows removed for missing values, whether the curves are
    weighted and whether the rows are (start, stop] rows.}

  \code{print} shows n, events and the median with its confidence limits
  per group. \code{summary} returns an object of class
  \code{"summary.km_fit"} whose \code{table} holds the curves at
  \code{times}: survival 1 before a group's first event, \code{NA} past its
  last follow-up time, \code{n.risk} the number still followed at each time
  (for (start, stop] rows those with \eqn{start < t \le stop}{start < t <= stop},
  and at the group's earliest entry the rows that begin there) and
  \code{n.event} the events since the previous time (\code{NA} after a gap
  that stopped the curve); \code{as.data.frame} of the summary gives that
  table. \code{quantile}
  returns a data frame with \code{curve}, \code{prob}, \code{quantile} and,
  with limits, \code{lower} and \code{upper}. \code{\link{tidy}} gives the
  table with the columns of tidy curve output (\code{curve}, \code{time},
  \code{n.risk}, \code{n.event}, \code{estimate}, \code{std.error},
  \code{conf.low}, \code{conf.high}), and \code{\link{glance}} one row per
  curve (\code{curve}, \code{n}, \code{nevent}, \code{median},
  \code{conf.low}, \code{conf.high}).

  In the plot of (start, stop] rows a censored stop is marked only where
  more rows are censored than begin at that time, so that a follow-up split
  into several rows shows no marks at its cut points.
}
\seealso{\code{\link{plot.km_fit}} for the plot, \code{\link{logrank_test}}
  to compare the groups, \code{\link{cox_survival}} for the curves of a
  fitted Cox model.}
\examples{
km <- km_fit(cbind(week, arrest) ~ fin, data = rossi)
km
summary(km, times = c(13, 26, 39, 52))
quantile(km, probs = c(0.1, 0.2))
head(as.data.frame(km))
glance(km)
plot(km, risk.table = TRUE, xlab = "Weeks since release")

# delayed entry: every second man is followed only from week 20, if not
# re-arrested by then; ignoring the late entries overstates the survival
late <- seq_len(nrow(rossi)) \%\% 2 == 0 & rossi$week > 20
early <- seq_len(nrow(rossi)) \%\% 2 == 1
d <- rossi[late | early, ]
d$entry <- ifelse(late[late | early], 20, 0)
entry_km <- km_fit(cbind(entry, week, arrest) ~ fin, data = d)
summary(entry_km, times = c(13, 26, 52))
summary(km_fit(cbind(week, arrest) ~ fin, data = d), times = c(13, 26, 52))

# weighted, and on the log-log scale
km_fit(cbind(week, arrest) ~ wexp + paro, data = rossi, weights = 1 + (age < 20),
       conf.type = "log-log")
}
\keyword{survival}
