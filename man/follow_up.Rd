\name{follow_up}
\alias{follow_up}
\alias{[.follow_up}
\alias{print.follow_up}
\alias{format.follow_up}
\alias{as.character.follow_up}
\alias{as.data.frame.follow_up}
\title{The Response of a Cox Model}
\description{
  Builds the left-hand side of a \code{\link{cox_fit}} formula from the
  follow-up time and status, or from the start, stop and status of
  counting-process rows, checking them once.
}
\usage{
follow_up(..., id = NULL)
}
\arguments{
  \item{\dots}{two vectors \code{time, status} or three vectors
    \code{start, stop, status}. Times are numbers, \code{Date}s or
    \code{difftime}s; status is 0 (censored) or 1 (event), or logical.
    Missing values are left to the \code{na.action} of the fit.}
  \item{id}{optional subject identifiers for three-column data: the
    intervals of one id must then not overlap, which is checked.}
}
\details{
  Times are stored as numbers: \code{Date}s as days, \code{difftime}s in
  the units of the stop times; the class and units are kept in the
  attribute \code{"time_scale"} and shown when the object is printed.
  \code{cbind(time, status)} and \code{cbind(start, stop, status)} remain
  valid responses with the same meaning.
}
\value{
  A numeric matrix of class \code{"follow_up"} with columns \code{time,
  status} or \code{start, stop, status}. \code{as.data.frame} gives those
  columns as a data frame, the times in their own class again.
}
\examples{
follow_up(c(3, 5, 9), c(1, 0, 1))
follow_up(c(0, 3, 0), c(3, 7, 4), c(0, 1, 1), id = c(1, 1, 2))
}
\keyword{survival}
