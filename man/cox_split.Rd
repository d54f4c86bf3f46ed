\name{cox_split}
\alias{cox_split}
\title{Split Follow-up into Episodes at Cut Times}
\description{
  Cuts each row's interval of follow-up at the given times, so that a
  covariate that changes over time can take one value per piece in a
  counting-process fit.
}
\usage{
cox_split(data, cut, time, event, entry = NULL, id = NULL, start = "start",
          episode = NULL)
}
\arguments{
  \item{data}{a data frame, typically one row per subject.}
  \item{cut}{numeric cut times; those strictly inside a row's interval
    split it.}
  \item{time}{name of the column of follow-up (stop) times.}
  \item{event}{name of the 0/1 or logical event column.}
  \item{entry}{optional name of the column of entry times; entry is at 0
    without it.}
  \item{id}{optional name of a subject column; created with the row numbers
    of \code{data} when \code{data} has no such column.}
  \item{start}{name of the column of start times in the result.}
  \item{episode}{optional name of a column numbering the pieces of each
    row from 1.}
}
\value{
  A data frame with one row per piece: the \code{start} column holds its
  start, the \code{time} column its stop, and only the last piece of a row
  keeps the row's event. Other columns are repeated.
}
\examples{
pw <- cox_split(rossi, cut = 1:51, time = "week", event = "arrest", id = "id")
pw <- pw[pw$start >= 1, ]
emp <- as.matrix(rossi[paste0("emp", 1:52)])
pw$employed <- emp[cbind(pw$id, pw$start)]
cox_fit(cbind(start, week, arrest) ~ fin + age + prio + employed, pw)
}
\keyword{survival}
