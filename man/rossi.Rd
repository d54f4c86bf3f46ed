\name{rossi}
\alias{rossi}
\docType{data}
\title{Recidivism of Released Prisoners}
\description{
  432 men released from Maryland state prisons in the 1970s and followed for
  one year (52 weeks) after release, in a randomized study of financial aid.
  One row per person.
}
\usage{rossi}
\format{
  A data frame with 432 rows and 62 columns:
  \describe{
    \item{\code{week}}{week of first arrest after release, or 52 if never
      arrested during follow-up.}
    \item{\code{arrest}}{1 if arrested during the study, 0 if censored.}
    \item{\code{fin}}{financial aid: a factor with levels \code{no}, \code{yes}.}
    \item{\code{age}}{age in years at release.}
    \item{\code{race}}{a factor with levels \code{black}, \code{other}.}
    \item{\code{wexp}}{full-time work experience before prison: \code{no}, \code{yes}.}
    \item{\code{mar}}{marital status at release: \code{married}, \code{not married}.}
    \item{\code{paro}}{released on parole: \code{no}, \code{yes}.}
    \item{\code{prio}}{number of prior convictions.}
    \item{\code{educ}}{education level code.}
    \item{\code{emp1}, \dots, \code{emp52}}{employed in week k: \code{no},
      \code{yes}; \code{NA} after the week of arrest.}
  }
}
\source{
  Rossi, P. H., Berk, R. A. and Lenihan, K. J. (1980)
  \emph{Money, Work and Crime: Some Experimental Results}.
  New York: Academic Press.
  Taken unchanged from the data set \code{Rossi} of the R package carData
  (licence GPL (>= 2)); the raw file is \code{inst/extdata/rossi.csv}.
}
\examples{
str(rossi[, 1:10])
table(rossi$arrest, rossi$fin)
}
\keyword{datasets}
