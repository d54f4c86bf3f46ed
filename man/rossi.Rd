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
    \item{\code{emp1}}{employed in week 1: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp2}}{employed in week 2: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp3}}{employed in week 3: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp4}}{employed in week 4: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp5}}{employed in week 5: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp6}}{employed in week 6: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp7}}{employed in week 7: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp8}}{employed in week 8: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp9}}{employed in week 9: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp10}}{employed in week 10: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp11}}{employed in week 11: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp12}}{employed in week 12: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp13}}{employed in week 13: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp14}}{employed in week 14: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp15}}{employed in week 15: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp16}}{employed in week 16: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp17}}{employed in week 17: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp18}}{employed in week 18: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp19}}{employed in week 19: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp20}}{employed in week 20: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp21}}{employed in week 21: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp22}}{employed in week 22: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp23}}{employed in week 23: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp24}}{employed in week 24: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp25}}{employed in week 25: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp26}}{employed in week 26: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp27}}{employed in week 27: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp28}}{employed in week 28: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp29}}{employed in week 29: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp30}}{employed in week 30: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp31}}{employed in week 31: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp32}}{employed in week 32: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp33}}{employed in week 33: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp34}}{employed in week 34: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp35}}{employed in week 35: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp36}}{employed in week 36: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp37}}{employed in week 37: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp38}}{employed in week 38: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp39}}{employed in week 39: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp40}}{employed in week 40: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp41}}{employed in week 41: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp42}}{employed in week 42: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp43}}{employed in week 43: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp44}}{employed in week 44: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp45}}{employed in week 45: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp46}}{employed in week 46: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp47}}{employed in week 47: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp48}}{employed in week 48: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp49}}{employed in week 49: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp50}}{employed in week 50: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp51}}{employed in week 51: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
    \item{\code{emp52}}{employed in week 52: \code{no}, \code{yes}; \code{NA} after the week of arrest.}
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
