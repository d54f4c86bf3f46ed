\name{forest_plot}
\alias{forest_plot}
\title{Forest Plot of Hazard Ratios}
\description{
  Draws the hazard ratio of every estimated coefficient of a Cox model with
  its Wald confidence interval on a log axis, one row per coefficient, with
  the figures beside the plot.
}
\usage{
forest_plot(fit, level = 0.95, robust = !is.null(fit$robust_var),
            labels = NULL, xlab = "Hazard ratio", col = par("fg"), pch = 15,
            xlim = NULL, main = NULL, ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{cox_fit}} or \code{\link{cox_fit_matrix}}.}
  \item{level}{the confidence level of the intervals.}
  \item{robust}{use the robust variance? The default uses it when the fit
    has one, as \code{\link{vcov.cox_fit}} does.}
  \item{labels}{the row labels, one per estimated coefficient; by default
    the coefficient names.}
  \item{xlab, col, pch, xlim, main}{axis label, colour and symbol of the
    estimates, limits of the ratio axis and title.}
  \item{\dots}{further graphical parameters passed to
    \code{\link[graphics]{plot.default}}.}
}
\details{
  Aliased coefficients are left out. The margins are widened for the labels
  and the figures and given back afterwards. A dashed line marks a hazard
  ratio of 1. A coefficient drifting to infinity (see \code{fit$infinite})
  or without a finite, positive interval cannot be placed on the log axis:
  its row is a dashed arrow from 1 to the edge in the direction of its
  estimate, its text reads "not estimable", the axis is set by the other
  rows, and a warning names it.
}
\value{
  Invisibly, a data frame with one row per estimated coefficient:
  \code{term}, \code{estimate}, \code{std.error}, \code{hr}, \code{lower},
  \code{upper} (the interval for the hazard ratio) and \code{p.value} (of
  the Wald test).
}
\seealso{\code{\link{summary.cox_fit}}, \code{\link{confint.cox_fit}}}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + race + wexp + mar + paro + prio,
               data = rossi)
forest_plot(fit)
forest_plot(update(fit, robust = TRUE), level = 0.9)
}
\keyword{survival}
\keyword{hplot}
