library(testthat)
library(Noralix)

test_check("Noralix")
