/*
 * Gathers R's vectors and the walk's scratch arrays into the two structs that interval_pass takes,
 * without copying the input vectors. The scratch comes from R_alloc, so R reclaims it when the
 * call ends, even after an error; it starts uninitialised, and the walk fills it before reading.
 */
#include "counting.h"
#include "scratch.h"

#include <R.h>

namespace noralix_counting {

double *r_doubles(size_t count)
{
    double *v = reinterpret_cast<double *>(R_alloc(count > 0 ? count : 1, sizeof(double)));
    // the covariates and the risks are read at random as rows leave: on
    // huge pages those reads miss far fewer address translations
    advise_fresh(v, count * sizeof(double));
    return v;
}

int *r_ints(size_t count)
{
    return reinterpret_cast<int *>(R_alloc(count > 0 ? count : 1, sizeof(int)));
}

IntervalData interval_data(SEXP start, SEXP stop, SEXP status, SEXP covar, SEXP offset,
                           SEXP weights, SEXP marks, SEXP by_start, SEXP method)
{
    // z stays null here: the caller must point it at the prepared covariates before the walk.
    IntervalData data{};
    data.n = static_cast<int>(XLENGTH(stop));
    data.p = Rf_ncols(covar);
    data.start = REAL(start);
    data.stop = REAL(stop);
    data.status = INTEGER(status);
    data.offset = Rf_isNull(offset) ? nullptr : REAL(offset);
    data.weights = Rf_isNull(weights) ? nullptr : REAL(weights);
    data.marks = Rf_isNull(marks) ? nullptr : INTEGER(marks);
    data.by_start = INTEGER(by_start);
    data.method = Rf_asInteger(method);
    return data;
}

IntervalWork interval_work(const IntervalData &data, int *members)
{
    const size_t rows = static_cast<size_t>(data.n);
    const size_t sp = static_cast<size_t>(data.p);
    // Places in a packed lower triangle with its diagonal: 3 covariates need 6, not 9.
    const size_t np = sp * (sp + 1) / 2;
    // A null record lets the walk take its single-event shortcut; a caller that wants the sums
    // recorded sets it afterwards.
    IntervalWork work{};
    work.risk = r_doubles(rows);
    work.members = members;
    work.xsum = r_doubles(sp);
    work.evx = r_doubles(sp);
    work.tx = r_doubles(sp);
    work.xxsum = r_doubles(np);
    work.evxx = r_doubles(np);
    work.txx = r_doubles(np);
    work.info = r_doubles(np);
    return work;
}

} // namespace noralix_counting
