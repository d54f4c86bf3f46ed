\name{as.data.frame.cox_fit}
\alias{as.data.frame.cox_fit}
\alias{as.data.frame.summary.cox_fit}
\alias{as.data.frame.summary.cox_survival}
\alias{as.data.frame.cox_ph_test}
\alias{as.data.frame.cox_concordance}
\title{Result Objects as Data Frames}
\description{
  The tables of fits, their summaries, curve summaries,
  proportional-hazards tests and concordances as data frames, with the
  columns that their print shows.
}
\usage{
\method{as.data.frame}{cox_fit}(x, row.names = NULL, optional = FALSE,
              conf.level = 0.95, ...)
\method{as.data.frame}{summary.cox_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{as.data.frame}{summary.cox_survival}(x, row.names = NULL, optional = FALSE, ...)
\method{as.data.frame}{cox_ph_test}(x, row.names = NULL, optional = FALSE, ...)
\method{as.data.frame}{cox_concordance}(x, row.names = NULL, optional = FALSE, ...)
}
\arguments{
  \item{x}{the result object.}
  \item{row.names}{optional row names for the result.}
  \item{optional}{not used.}
  \item{conf.level}{the level of the interval of the hazard ratios.}
  \item{\dots}{not used.}
}
\details{
  A fit and its summary give one row per coefficient: the columns of the
  coefficient table of \code{summary} (with the robust standard error when
  there is one) and the interval of the hazard ratio. A curve summary
  gives its table at the chosen times, a proportional-hazards test its
  table (one row per term and the global test), a concordance one row
  with the estimate, its standard error and the pair counts. Curves
  themselves (\code{\link{as.data.frame.cox_survival}}), \code{anova}
  tables and \code{\link{cox_baseline}} are data frames already.
}
\value{A data frame.}
\seealso{\code{\link{tidy.cox_fit}}}
\examples{
fit <- cox_fit(cbind(week, arrest) ~ fin + age + prio, data = rossi)
as.data.frame(fit)
as.data.frame(ph_test(fit))
as.data.frame(concordance(fit))
as.data.frame(summary(cox_survival(fit), times = c(10, 30, 50)))
}
\keyword{survival}
