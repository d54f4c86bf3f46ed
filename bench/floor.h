// The floor of a risk-set pass: what every observation costs whatever the
// tie handling, i.e. its linear predictor, one exp, and the risk-weighted
// covariate and triangular cross-product sums. No event groups, no score,
// no information.
#ifndef NORALIX_BENCH_FLOOR_H
#define NORALIX_BENCH_FLOOR_H

#include "cox/core.h"

namespace bench {

// Sums of the floor kernel: denom, xsum (p) and the cross-product triangle,
// column b holding rows a >= b of a p-by-p column-major block.
struct FloorSums {
    double denom;
    double *xsum;
    double *xx;
};

// Plain loops as a compiler sees them at -O2.
double floor_plain(const noralix::CoxData &data, const double *b, FloorSums &s);

// The same work with the inner loops written two lanes wide.
double floor_vector(const noralix::CoxData &data, const double *b, FloorSums &s);

}

#endif
