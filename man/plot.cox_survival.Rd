\name{plot.cox_survival}
\alias{plot.cox_survival}
\alias{lines.cox_survival}
\alias{plot.cox_fit}
\title{Plot Survival Curves from a Cox Model}
\description{
  Draws the curves of \code{\link{cox_survival}} as step functions, with
  optional confidence bands and a legend; \code{plot} of a fit draws the
  curve at the covariate means of every stratum.
}
\usage{
\method{plot}{cox_survival}(x, conf.int = NULL, col = NULL, lty = 1, lwd = 1,
     conf.lty = 2, xlab = "Time", ylab = "Survival probability",
     xlim = NULL, ylim = c(0, 1), legend = NULL,
     legend.pos = "bottomleft", ...)
\method{lines}{cox_survival}(x, conf.int = FALSE, col = NULL, lty = 1, lwd = 1,
      conf.lty = 2, ...)
\method{plot}{cox_fit}(x, conf.int = NULL, ...)
}
\arguments{
  \item{x}{a \code{cox_survival} object, or for \code{plot.cox_fit} a fit
    made by \code{\link{cox_fit}} or \code{\link{cox_fit_matrix}}.}
  \item{conf.int}{draw the confidence bands? The default draws them when
    there is a single curve (and the curves have bands).}
  \item{col, lty, lwd}{colour, line type and width of the curves, recycled
    over the curves as in base graphics. The default colours are
    \code{1, 2, \dots} for several curves and the foreground colour for one.}
  \item{conf.lty}{line type of the bands, drawn in the colour of their curve.}
  \item{xlab, ylab, xlim, ylim}{axis labels and limits.}
  \item{legend}{\code{TRUE} for a legend with the curve labels, \code{FALSE}
    for none, or the legend text. The default shows one for several curves.}
  \item{legend.pos}{where to put the legend, as for \code{\link[graphics]{legend}}.}
  \item{\dots}{further graphical parameters: for \code{plot} passed to
    \code{\link[graphics]{plot.default}} (\code{main}, for example), for
    \code{lines} to \code{\link[graphics]{lines}}, for \code{plot.cox_fit} to
    \code{plot.cox_survival}.}
}
\details{
  Each curve starts at survival 1 at time 0 (or at its earliest time when
  that is negative), steps down at its times and runs level to the end of
  follow-up of its stratum.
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
}
\keyword{survival}
\keyword{hplot}
