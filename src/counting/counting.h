// Companion library: the fit of (start, stop] data and the concordance.
// Its only exported symbol is R_init_NoralixCounting; the routines are
// registered and reached through the symbol objects R makes for them.
#ifndef NORALIX_COUNTING_H
#define NORALIX_COUNTING_H

#include <Rinternals.h>

#if defined(_WIN32)
#define NORALIX_COUNTING_ENTRY __declspec(dllexport)
#else
#define NORALIX_COUNTING_ENTRY __attribute__((visibility("default")))
#endif

namespace noralix_counting {

// The rows of one fit as the walk reads them. Rows are in the fit's order
// (by stratum, then stop time ascending); by_start lists the same rows by
// stratum, then start time ascending. z holds the centred (and possibly
// scaled) covariates row by row: z[k * p + j] is covariate j of row k.
struct IntervalData {
    int n;
    int p;
    const double *start;
    const double *stop;
    const int *status;
    const double *offset;   // nullptr: none
    const double *weights;  // nullptr: all 1
    const int *marks;     // 1 on the last row of a stratum; nullptr: one stratum
    const int *by_start;  // 0-based row numbers
    double *z;
    int method;           // 0 Breslow, anything else Efron
};

// Scratch of one walk, sized by the driver with R_alloc.
struct IntervalWork {
    double *risk;     // n: weight times exp(linear predictor), set as a row
                      // joins the risk set, left_mark once it has left
    int *members;     // n: the rows that joined, in the order they did
    double *xsum;     // p
    double *xxsum;    // p (p + 1) / 2, packed lower triangle by rows
    double *evx;      // p
    double *evxx;     // p (p + 1) / 2
    double *tx;       // p
    double *txx;      // p (p + 1) / 2
    double *info;     // p (p + 1) / 2: the information, packed as xxsum
    // When not null, each event time appends a row of record_fixed + 2 p
    // values: 1-based position of its last row, events, their weight, their
    // risk, the risk of the other rows at risk, the number of rows at risk,
    // then the sums of risk times covariates over the rows at risk that are
    // not its events and over its events.
    double *record;
    int recorded;
    // With record_squares, each row goes on with the packed lower triangles
    // (by rows) of the sums of risk times covariate cross products, over the
    // same two sets.
    int record_squares;
};

constexpr int record_fixed = 6;

// Working memory from R_alloc (at least one element, so that a width of 0
// still gives a valid pointer); R frees it when the call returns, also
// after an error or an interrupt.
double *r_doubles(size_t count);
int *r_ints(size_t count);

// The data of a walk read from the checked arguments of an entry point; z,
// the centred covariates, is left for the caller to fill.
IntervalData interval_data(SEXP start, SEXP stop, SEXP status, SEXP covar, SEXP offset,
                           SEXP weights, SEXP marks, SEXP by_start, SEXP method);

// The scratch of one walk over the rows of data (record left empty).
// 'members' is n ints the caller has (the argument check's result serves,
// once read): the walk writes each element before it reads it.
IntervalWork interval_work(const IntervalData &data, int *members);

// Fills data.z from the caller's column-major covar: the caller's row i
// goes to row place[i] of the fit (0-based, a permutation), centred on the
// weighted means; with scaling also divided by the weighted mean absolute
// deviation, whose inverse goes into scale.
void prepare_covariates(const IntervalData &data, const double *covar, const int *place,
                        bool scaling, double *means, double *scale);

// Log partial likelihood at b; adds the score into u (length p) and the
// information into imat (p x p, column-major, both triangles) which the
// caller has zeroed.
double interval_pass(const IntervalData &data, IntervalWork &work, const double *b,
                     double *u, double *imat);

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define NORALIX_COUNTING_AVX2 1
// interval_pass four lanes wide, for processors with AVX2 only.
double interval_pass_avx2(const IntervalData &data, IntervalWork &work, const double *b,
                          double *u, double *imat);
#else
#define NORALIX_COUNTING_AVX2 0
#endif

// The checks return n ints that the caller may overwrite once it has read
// them: the inverse of order, 0-based (element order[k] - 1 is k).
int *check_interval_rows(SEXP start, SEXP stop, SEXP status, SEXP covar, SEXP order,
                         SEXP offset, SEXP weights, SEXP marks, SEXP by_start);

int *check_interval_sums_args(SEXP start, SEXP stop, SEXP status, SEXP covar, SEXP order,
                              SEXP offset, SEXP weights, SEXP marks, SEXP by_start,
                              SEXP method, SEXP beta, SEXP squares);

int *check_interval_fit_args(SEXP maxiter, SEXP start, SEXP stop, SEXP status, SEXP covar,
                             SEXP order, SEXP offset, SEXP weights, SEXP marks,
                             SEXP by_start, SEXP method, SEXP eps, SEXP toler, SEXP init,
                             SEXP scaleflag);

}

extern "C" {
SEXP interval_fit(SEXP maxiter, SEXP start, SEXP stop, SEXP status, SEXP covar, SEXP order,
                  SEXP offset, SEXP weights, SEXP marks, SEXP by_start, SEXP method,
                  SEXP eps, SEXP toler, SEXP init, SEXP scaleflag);
SEXP interval_risk_sets(SEXP start, SEXP stop, SEXP status, SEXP covar, SEXP order,
                        SEXP offset, SEXP weights, SEXP marks, SEXP by_start, SEXP method,
                        SEXP beta, SEXP squares);
SEXP interval_concordance(SEXP response, SEXP weights, SEXP lp, SEXP strata, SEXP order,
                          SEXP start_order);
SEXP schoenfeld_pass(SEXP x, SEXP means, SEXP ord, SEXP time, SEXP status, SEXP strata,
                     SEXP risk, SEXP weights, SEXP method, SEXP lanes, SEXP rows,
                     SEXP start, SEXP by_start);
SEXP row_order(SEXP time, SEXP codes);
SEXP gathered_rows(SEXP x, SEXP ord, SEXP cols);
SEXP covariate_extremes(SEXP x);
SEXP permuted(SEXP v, SEXP ord);
SEXP constant_vector(SEXP n, SEXP value);
}

#endif
