\name{plot.cox_survival}
\alias{plot.cox_survival}
\alias{lines.cox_survival}
\alias{plot.cox_fit}
\alias{plot.km_fit}
\alias{lines.km_fit}
\title{Plot Survival Curves}
\description{
  Draws the curves of \code{\link{cox_survival}} or \code{\link{km_fit}} as
  step functions on the survival, event, cumulative-hazard or log-log scale,
  with optional confidence bands, censoring marks, a legend placed where it
  covers the least of the curves and a table of the numbers at risk under
  the time axis. \code{plot} of a Cox fit draws the curve at the covariate
  means of every stratum.
}
\usage{
\method{plot}{cox_survival}(x, conf.int = NULL, col = NULL, lty = NULL, lwd = 1,
     conf.lty = 2, xlab = "Time", ylab = NULL, xlim = NULL, ylim = NULL,
     legend = NULL, legend.pos = "auto",
     fun = c("surv", "event", "cumhaz", "cloglog"),
     risk.table = FALSE, risk.times = NULL, ...)
\method{lines}{cox_survival}(x, conf.int = FALSE, col = NULL, lty = NULL, lwd = 1,
      conf.lty = 2, fun = c("surv", "event", "cumhaz", "cloglog"), ...)
\method{plot}{cox_fit}(x, conf.int = NULL, ...)

\method{plot}{km_fit}(x, conf.int = NULL, col = NULL, lty = NULL, lwd = 1,
     conf.lty = 2, mark.time = TRUE, xlab = "Time", ylab = NULL,
     xlim = NULL, ylim = NULL, legend = NULL, legend.pos = "auto",
     fun = c("surv", "event", "cumhaz", "cloglog"),
     risk.table = FALSE, risk.times = NULL, ...)
\method{lines}{km_fit}(x, conf.int = FALSE, col = NULL, lty = NULL, lwd = 1,
      conf.lty = 2, mark.time = TRUE,
      fun = c("surv", "event", "cumhaz", "cloglog"), ...)
}
\arguments{
  \item{x}{a \code{"cox_survival"} or \code{"km_fit"} object, or for
    \code{plot.cox_fit} a fit made by \code{\link{cox_fit}} or
    \code{\link{cox_fit_matrix}}.}
  \item{conf.int}{draw the confidence bands? The default draws them when
    there is a single curve (and the curves have bands).}
  \item{col, lty, lwd}{colour, line type and width of the curves, recycled
    over the curves as in base graphics. By default one curve is drawn in
    the foreground colour; several get eight colours of distinct hue and
    lightness, and from the ninth curve on the same colours again with the
    next line type, so that every curve has its own pair.}
  \item{conf.lty}{line type of the bands, drawn in the colour of their curve.}
  \item{mark.time}{\code{TRUE} marks every censoring time of a curve with a
    small cross on the curve, \code{FALSE} marks none, and a numeric vector
    marks those times.}
  \item{xlab, ylab, xlim, ylim}{axis labels and limits; the default
    \code{ylab} names the scale, and the default \code{ylim} is [0, 1] for
    the probability scales and the range of what is drawn otherwise.}
  \item{legend}{\code{TRUE} for a legend with the curve labels, \code{FALSE}
    for none, or the legend text. The default shows one for several curves.}
  \item{legend.pos}{where to put the legend: \code{"auto"} picks, among the
    corners and the middles of the sides, the place whose box covers the
    fewest points of the curves (and bands); or a position as for
    \code{\link[graphics]{legend}}.}
  \item{fun}{the scale: \code{"surv"} the survival probability \eqn{S(t)},
    \code{"event"} the probability of the event \eqn{1 - S(t)},
    \code{"cumhaz"} the cumulative hazard \eqn{-\log S(t)}{-log S(t)},
    \code{"cloglog"} \eqn{\log(-\log S(t))}{log(-log S(t))} against time on
    a log axis (parallel curves under proportional hazards). Bands are the
    same bands carried to the scale.}
  \item{risk.table}{draw the numbers at risk of each curve, in its colour,
    under the time axis? The bottom and left margins are widened for it and
    given back afterwards, so further curves are best drawn on a plot
    without the table.}
  \item{risk.times}{the times of the table; by default the tick marks of
    the time axis. Times that are not all on the ticks get a line of their
    own values above the counts, so that every column says its time. For
    Kaplan-Meier curves of (start, stop] rows the table counts the rows with
    \eqn{start < t \le stop}{start < t <= stop}.}
  \item{\dots}{further graphical parameters: for \code{plot} passed to
    \code{\link[graphics]{plot.default}} (\code{main}, for example), for
    \code{lines} to \code{\link[graphics]{lines}}, for \code{plot.cox_fit} to
    \code{plot.cox_survival}.}
}
\details{
  Each curve starts at survival 1 at time 0 (or at its earliest time when
  that is negative), steps down at its times and runs level to the end of
  follow-up of its stratum or group. Curves that \code{\link{cox_survival}}
  evaluated at chosen \code{times} start at the first of those times instead:
  nothing is known to the object about the curve before it. On the log-log
  scale the points at time 0 or earlier and at survival 1 have no place and
  are left out.

  The numbers at risk of a Kaplan-Meier curve are weighted when the curve
  is; those of a Cox model curve are the subjects of its stratum.
}
\value{
  Invisibly, a list with the \code{col}, \code{lty} and \code{lwd} used for
  the curves, handy for a legend of one's own.
}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
s <- cox_survival(fit, data.frame(fin = c("no", "yes"), age = 25, prio = 2,
                                  row.names = c("no aid", "aid")))
plot(s, col = c("firebrick", "steelblue"), xlab = "Weeks since release")
lines(cox_survival(fit), col = "grey40", lty = 3)

plot(cox_fit(cbind(week, arrest) ~ age + prio, data = rossi, strata = paro))

km <- km_fit(cbind(week, arrest) ~ fin, data = rossi)
plot(km, risk.table = TRUE, xlab = "Weeks since release")
plot(km, fun = "cloglog")
plot(km, fun = "event", conf.int = TRUE, ylim = c(0, 0.5))
}
\keyword{survival}
\keyword{hplot}
