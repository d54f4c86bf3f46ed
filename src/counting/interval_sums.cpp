#include "../exact_arith.h"
#include "counting.h"

#include <R.h>
#include <climits>
#include <cstddef>

using noralix_counting::IntervalData;
using noralix_counting::IntervalWork;
using noralix_counting::interval_data;
using noralix_counting::interval_work;
using noralix_counting::r_doubles;

namespace {

// Distinct (stratum, stop time) blocks that hold an event.
int count_event_times(const IntervalData &data)
{
    int count = 0;
    int k = 0;
    while (k < data.n) {
        int j = k;
        bool event = data.status[j] != 0;
        while (j + 1 < data.n && (!data.marks || data.marks[j] != 1) && data.stop[j + 1] == data.stop[k]) {
            j++;
            event = event || data.status[j] != 0;
        }
        count += event ? 1 : 0;
        k = j + 1;
    }
    return count;
}

}

// The risk-set sums of the walk at every event time, at coefficients beta
// on the centred covariates: what the residuals, the baseline hazard and
// the robust variance of (start, stop] fits are built from. One row per
// event time, in the walk's order (strata last to first, times falling).
extern "C" SEXP interval_risk_sets(SEXP start2, SEXP stop2, SEXP status2, SEXP covar2,
                                   SEXP order2, SEXP offset2, SEXP weights2, SEXP marks2,
                                   SEXP by_start2, SEXP method2, SEXP beta2, SEXP squares2)
{
    int *scratch = noralix_counting::check_interval_sums_args(
        start2, stop2, status2, covar2, order2, offset2, weights2, marks2, by_start2, method2,
        beta2, squares2);
    IntervalData data = interval_data(start2, stop2, status2, covar2, offset2, weights2, marks2,
                                      by_start2, method2);
    const int n = data.n;
    const int p = data.p;
    const size_t sp = static_cast<size_t>(p);
    const size_t np = sp * (sp + 1) / 2;

    data.z = r_doubles(static_cast<size_t>(n) * sp);
    IntervalWork work = interval_work(data, scratch);
    double *means = r_doubles(sp);
    double *scale = r_doubles(sp);
    double *u = r_doubles(sp);
    double *imat = r_doubles(sp * sp);
    for (size_t i = 0; i < sp * sp; i++)
        imat[i] = 0.0;
    for (int i = 0; i < p; i++)
        u[i] = 0.0;
    noralix_counting::prepare_covariates(data, REAL(covar2), scratch, false, means, scale);

    const int times = count_event_times(data);
    const bool squares = Rf_asInteger(squares2) != 0;
    const size_t width_size = noralix_counting::record_fixed + 2 * sp + (squares ? 2 * np : 0);
    if (width_size > static_cast<size_t>(INT_MAX) ||
        static_cast<double>(width_size) * times > 4503599627370496.0)
        Rf_error("`squares` asks for more risk-set sums than a matrix can hold");
    const int width = static_cast<int>(width_size);
    SEXP result = Rf_allocMatrix(REALSXP, width, times);
    Rf_protect(result);
    work.record = REAL(result);
    work.recorded = 0;
    work.record_squares = squares ? 1 : 0;
    noralix_counting::interval_pass(data, work, REAL(beta2), u, imat);
    Rf_unprotect(1);
    return result;
}
