#include "../exact_arith.h"
#include "../r_values.h"
#include "counting.h"

#include <R.h>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

using noralix_counting::r_doubles;
using noralix_counting::r_ints;

namespace {

void need_length(SEXP x, const char *name, SEXPTYPE type, R_xlen_t length)
{
    if (TYPEOF(x) != type || XLENGTH(x) != length)
        Rf_error("`%s` must be %s %s vector of length %.0f, not %s", name,
                 type == REALSXP ? "a" : "an", type == REALSXP ? "double" : "integer",
                 static_cast<double>(length), describe_value(x));
}

void need_finite(SEXP x, const char *name, bool non_negative)
{
    const double *v = REAL(x);
    for (R_xlen_t i = 0; i < XLENGTH(x); i++) {
        if (!std::isfinite(v[i]) || (non_negative && v[i] < 0.0))
            Rf_error("`%s` must be finite%s, but %s[%.0f] is %g", name,
                     non_negative ? " and non-negative" : "", name, static_cast<double>(i + 1),
                     v[i]);
    }
}

// Strata up to this many rows have their running sums kept in double
// precision, longer ones in extended precision: the R engine's running
// sums over the same rows do the same, so that both give the same means.
constexpr int short_stratum = 32;

// Interrupts are looked for after about this many products of pairs.
constexpr double work_per_check = 16777216.0;

// Running sums from the end of a stratum: the total risk and the risk
// times each centred covariate, in Sum, and the risk times each product of
// two, packed by rows, in double (the information needs no more).
template <typename Sum>
struct Tail {
    Sum *n0;
    Sum *a;
    double *n2;
};

// The rows in the walk's order: centred covariates row by row (xs[q k + j]
// for covariate j of sorted row q), and what else the walk reads of them.
struct Sorted {
    size_t k;
    const double *xs;
    const double *time;
    const int *status;
    const double *risk;
    const double *weights;
    const double *lanes;  // n_lanes values per row, row by row
    const int *row;       // the caller's row, 0-based
};

template <int Sign, typename Sum>
inline void update_row(Tail<Sum> &tail, const Sorted &rows, int q)
{
    const double r = rows.risk[q];
    const size_t k = rows.k;
    const double *xc = rows.xs + static_cast<size_t>(q) * k;
    if (Sign > 0)
        *tail.n0 += r;
    else
        *tail.n0 -= r;
    size_t off = 0;
    for (size_t i = 0; i < k; i++) {
        const double xi = xc[i] * r;
        double *n2 = tail.n2 + off;
        if (Sign > 0) {
            tail.a[i] += xi;
            for (size_t j = 0; j <= i; j++)
                n2[j] += xi * xc[j];
        } else {
            tail.a[i] -= xi;
            for (size_t j = 0; j <= i; j++)
                n2[j] -= xi * xc[j];
        }
        off += i + 1;
    }
}

// Of (start, stop] rows, the rows by start time and those at risk: a row
// joins the sums at its stop time and leaves them at the first event time
// not after its start. When the risk removed since the sums were last
// built exceeds rebuild_ratio times the risk still at risk, the sums are
// built again from the rows at risk, so that they keep the precision of
// sums that only ever added.
struct Intervals {
    const double *start;  // by sorted row
    const int *leave;     // sorted rows by stratum, then start ascending
    int *members;         // sorted rows at risk, in no particular order
    int *where;           // position of a sorted row in members
    int count;
    int next;             // the last row of leave not yet gone
    double removed;
};

constexpr double rebuild_ratio = 16.0;

template <typename Sum>
inline void add_row(Tail<Sum> &tail, const Sorted &rows, Intervals *iv, int q)
{
    update_row<1>(tail, rows, q);
    if (iv) {
        iv->where[q] = iv->count;
        iv->members[iv->count++] = q;
    }
}

// Takes out the rows that start at or after t, then rebuilds if need be.
template <typename Sum>
void leave_at(Tail<Sum> &tail, const Sorted &rows, Intervals &iv, int lo, double t)
{
    const size_t k = rows.k;
    const size_t np = k * (k + 1) / 2;
    bool any = false;
    while (iv.next >= lo && iv.start[iv.leave[iv.next]] >= t) {
        const int q = iv.leave[iv.next--];
        update_row<-1>(tail, rows, q);
        iv.removed += rows.risk[q];
        const int at = iv.where[q];
        const int last = iv.members[--iv.count];
        iv.members[at] = last;
        iv.where[last] = at;
        any = true;
    }
    if (!any || !(iv.removed > rebuild_ratio * static_cast<double>(*tail.n0)))
        return;
    *tail.n0 = 0;
    for (size_t j = 0; j < k; j++)
        tail.a[j] = 0;
    for (size_t j = 0; j < np; j++)
        tail.n2[j] = 0;
    for (int m = 0; m < iv.count; m++)
        update_row<1>(tail, rows, iv.members[m]);
    iv.removed = 0.0;
}

// What one event time needs beyond the running sums.
struct Group {
    double *b;    // k: risk times centred covariates of its events
    double *e2;   // packed products of its events
    double *a;    // k: the running sums rounded to double
    double *v;    // packed information
};

template <typename Sum>
void walk_stratum(int lo, int hi, const Sorted &rows, Intervals *iv, int method, int n_lanes,
                  Tail<Sum> &tail, Group &grp, double *info, double *xev, int *group_of,
                  int &groups, double &checked)
{
    const size_t k = rows.k;
    const size_t np = k * (k + 1) / 2;
    *tail.n0 = 0;
    for (size_t j = 0; j < k; j++)
        tail.a[j] = 0;
    for (size_t j = 0; j < np; j++)
        tail.n2[j] = 0;
    if (iv) {
        iv->count = 0;
        iv->next = hi;
        iv->removed = 0.0;
    }
    int pos = hi;
    while (pos >= lo) {
        const double t = rows.time[pos];
        int first = pos;
        while (first > lo && rows.time[first - 1] == t)
            first--;
        if (iv)
            leave_at(tail, rows, *iv, lo, t);
        int count = 0;
        for (int q = pos; q >= first; q--) {
            if (rows.status[q] == 0)
                add_row(tail, rows, iv, q);
            else
                count++;
        }
        if (count > 0) {
            double e0 = 0.0;
            double evw = 0.0;
            int lead = -1;
            for (size_t j = 0; j < k; j++)
                grp.b[j] = 0.0;
            for (size_t j = 0; j < np; j++)
                grp.e2[j] = 0.0;
            for (int q = first; q <= pos; q++) {
                if (rows.status[q] == 0)
                    continue;
                const double r = rows.risk[q];
                e0 += r;
                evw += rows.weights[q];
                if (lead < 0 && rows.weights[q] > 0.0)
                    lead = q;
                const double *xc = rows.xs + static_cast<size_t>(q) * k;
                size_t off = 0;
                for (size_t i = 0; i < k; i++) {
                    const double xi = xc[i] * r;
                    grp.b[i] += xi;
                    double *e2 = grp.e2 + off;
                    for (size_t j = 0; j <= i; j++)
                        e2[j] += xi * xc[j];
                    off += i + 1;
                }
                group_of[rows.row[q]] = groups;
            }
            const double n0 = static_cast<double>(*tail.n0);
            const int steps = method == 0 ? 1 : count;
            double h = 0.0, h2 = 0.0, p0 = 0.0, p1 = 0.0, q0 = 0.0, q1 = 0.0, q2 = 0.0;
            for (int s = 1; s <= steps; s++) {
                const double frac = method == 0 ? 1.0 : static_cast<double>(s) / steps;
                const double denom = method == 0 ? n0 + e0 : n0 + frac * e0;
                const double hs = (evw / steps) / denom;
                h += hs;
                h2 += hs * frac;
                p0 += 1 / denom;
                p1 += frac / denom;
                q0 += hs / denom;
                q1 += hs * frac / denom;
                q2 += hs * (frac * frac) / denom;
            }
            for (size_t j = 0; j < k; j++)
                grp.a[j] = static_cast<double>(tail.a[j]);
            double *xg = xev + static_cast<size_t>(groups) * k;
            for (size_t j = 0; j < k; j++)
                xg[j] = (grp.a[j] * p0 + grp.b[j] * p1) / steps;
            // a time whose events all weigh 0 adds nothing to the informations
            if (evw > 0.0) {
                size_t off = 0;
                for (size_t i = 0; i < k; i++) {
                    const double ai0 = grp.a[i] * q0;
                    const double ai1 = grp.a[i] * q1;
                    const double bi1 = grp.b[i] * q1;
                    const double bi2 = grp.b[i] * q2;
                    const double *n2 = tail.n2 + off;
                    const double *e2 = grp.e2 + off;
                    double *v = grp.v + off;
                    for (size_t j = 0; j <= i; j++)
                        v[j] = (n2[j] * h + e2[j] * h2) -
                               (((ai0 * grp.a[j] + ai1 * grp.b[j]) + bi1 * grp.a[j]) +
                                bi2 * grp.b[j]);
                    off += i + 1;
                }
                const double *g = rows.lanes + static_cast<size_t>(lead) * n_lanes;
                for (int l = 0; l < n_lanes; l++) {
                    const double gl = g[l];
                    double *acc = info + static_cast<size_t>(l) * np;
                    for (size_t j = 0; j < np; j++)
                        acc[j] += gl * grp.v[j];
                }
            }
            groups++;
            for (int q = pos; q >= first; q--) {
                if (rows.status[q] != 0)
                    add_row(tail, rows, iv, q);
            }
        }
        checked += static_cast<double>(pos - first + 1) * static_cast<double>(np + 1) *
                   static_cast<double>(n_lanes + 3);
        if (checked >= work_per_check) {
            checked = 0;
            R_CheckUserInterrupt();
        }
        pos = first - 1;
    }
}

}

// One walk over the rows sorted by stratum and time ('ord', 1-based), from
// the end of each stratum: the Schoenfeld residuals of 'rows' (covariates
// less the risk-weighted mean at their time, averaged over the Efron steps
// when method is not 0) and, for every lane l (column
// of 'lanes', read at an event row of positive weight of each time), the
// packed lower triangle by rows of the sum over the event times of
// lane x information. Censored rows at an event time are at risk there.
// With 'start' not NULL the rows are (start, stop] with stop 'time', at
// risk at t when start < t <= stop, and 'by_start' (1-based) orders them
// by stratum and then start.
extern "C" SEXP schoenfeld_pass(SEXP x2, SEXP means2, SEXP ord2, SEXP time2, SEXP status2,
                                SEXP strata2, SEXP risk2, SEXP weights2, SEXP method2,
                                SEXP lanes2, SEXP rows2, SEXP start2, SEXP by_start2)
{
    if (TYPEOF(time2) != REALSXP)
        Rf_error("`time` must be a double vector, not %s", describe_value(time2));
    const R_xlen_t nobs = XLENGTH(time2);
    if (nobs > INT_MAX / 2)
        Rf_error("`time` has %.0f elements; at most %d rows are supported",
                 static_cast<double>(nobs), INT_MAX / 2);
    const int n = static_cast<int>(nobs);
    if (TYPEOF(x2) != REALSXP || !Rf_isMatrix(x2) || Rf_nrows(x2) != n)
        Rf_error("`x` must be a double matrix with %d rows, not %s", n, describe_value(x2));
    const int k = Rf_ncols(x2);
    if (k > 4096)
        Rf_error("`x` has %d columns; at most 4096 are supported", k);
    need_length(means2, "means", REALSXP, k);
    need_finite(means2, "means", false);
    need_length(ord2, "ord", INTSXP, n);
    need_length(status2, "status", INTSXP, n);
    need_length(strata2, "strata", INTSXP, n);
    need_length(risk2, "risk", REALSXP, n);
    need_length(weights2, "weights", REALSXP, n);
    need_finite(time2, "time", false);
    need_finite(risk2, "risk", true);
    need_finite(weights2, "weights", true);
    if (!Rf_isVectorAtomic(method2) || XLENGTH(method2) != 1 || Rf_asInteger(method2) == NA_INTEGER)
        Rf_error("`method` must be a single whole number, not %s", describe_value(method2));
    if (TYPEOF(lanes2) != REALSXP || !Rf_isMatrix(lanes2) || Rf_nrows(lanes2) != n)
        Rf_error("`lanes` must be a double matrix with %d rows, not %s", n,
                 describe_value(lanes2));
    if (TYPEOF(rows2) != INTSXP)
        Rf_error("`rows` must be an integer vector, not %s", describe_value(rows2));

    const int *ord = INTEGER(ord2);
    const int *status = INTEGER(status2);
    const int *strata = INTEGER(strata2);
    const double *time = REAL(time2);
    int *seen = r_ints(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        seen[i] = 0;
    for (int i = 0; i < n; i++) {
        const int o = ord[i];
        if (o == NA_INTEGER || o < 1 || o > n)
            Rf_error("`ord` must hold row numbers from 1 to %d, but ord[%d] is %d", n, i + 1, o);
        if (seen[o - 1]++)
            Rf_error("`ord` must list every row once, but row %d appears twice", o);
        if (status[i] != 0 && status[i] != 1)
            Rf_error("`status` must be 0 or 1, but status[%d] is %d", i + 1, status[i]);
        if (strata[i] == NA_INTEGER)
            Rf_error("`strata` must not be NA, but strata[%d] is", i + 1);
        if (i > 0) {
            const int s0 = strata[ord[i - 1] - 1];
            const int s1 = strata[o - 1];
            if (s1 < s0 || (s1 == s0 && time[o - 1] < time[ord[i - 1] - 1]))
                Rf_error("`ord` must sort the rows by stratum and then time, but ord[%d] does not",
                         i + 1);
        }
    }
    const bool intervals = !Rf_isNull(start2);
    if (intervals) {
        need_length(start2, "start", REALSXP, n);
        need_finite(start2, "start", false);
        need_length(by_start2, "by_start", INTSXP, n);
        const double *a = REAL(start2);
        const int *b = INTEGER(by_start2);
        for (int i = 0; i < n; i++)
            seen[i] = 0;
        for (int i = 0; i < n; i++) {
            if (!(a[i] < time[i]))
                Rf_error("`start` must be less than `time`, but row %d is (%g, %g]", i + 1, a[i],
                         time[i]);
            const int o = b[i];
            if (o == NA_INTEGER || o < 1 || o > n)
                Rf_error("`by_start` must hold row numbers from 1 to %d, but by_start[%d] is %d",
                         n, i + 1, o);
            if (seen[o - 1]++)
                Rf_error("`by_start` must list every row once, but row %d appears twice", o);
            if (i > 0) {
                const int s0 = strata[b[i - 1] - 1];
                const int s1 = strata[o - 1];
                if (s1 < s0 || (s1 == s0 && a[o - 1] < a[b[i - 1] - 1]))
                    Rf_error("`by_start` must sort the rows by stratum and then start, but by_start[%d] does not",
                             i + 1);
            }
        }
    } else if (!Rf_isNull(by_start2)) {
        Rf_error("`by_start` must be NULL when `start` is NULL, not %s",
                 describe_value(by_start2));
    }
    const R_xlen_t nrows = XLENGTH(rows2);
    const int *want = INTEGER(rows2);
    for (R_xlen_t i = 0; i < nrows; i++) {
        const int r = want[i];
        if (r == NA_INTEGER || r < 1 || r > n || status[r - 1] != 1)
            Rf_error("`rows` must be numbers of event rows, but rows[%.0f] is %d",
                     static_cast<double>(i + 1), r);
    }
    const int n_lanes = Rf_ncols(lanes2);
    const size_t sk = static_cast<size_t>(k);
    const size_t np = sk * (sk + 1) / 2;
    if (static_cast<double>(np) * n_lanes > static_cast<double>(INT_MAX))
        Rf_error("`lanes` has %d columns; their %.0f sums do not fit a matrix", n_lanes,
                 static_cast<double>(np));
    int events = 0;
    for (int i = 0; i < n; i++)
        events += status[i];

    SEXP resid = Rf_allocMatrix(REALSXP, static_cast<int>(nrows), k);
    Rf_protect(resid);
    SEXP info = Rf_allocMatrix(REALSXP, static_cast<int>(np), n_lanes);
    Rf_protect(info);
    SEXP result = Rf_allocVector(VECSXP, 2);
    Rf_protect(result);
    SET_VECTOR_ELT(result, 0, resid);
    SET_VECTOR_ELT(result, 1, info);
    SEXP names = Rf_allocVector(STRSXP, 2);
    Rf_protect(names);
    SET_STRING_ELT(names, 0, Rf_mkChar("resid"));
    SET_STRING_ELT(names, 1, Rf_mkChar("info"));
    Rf_setAttrib(result, R_NamesSymbol, names);
    double *out_info = REAL(info);
    for (size_t i = 0; i < np * static_cast<size_t>(n_lanes); i++)
        out_info[i] = 0.0;

    // the rows scattered once into the walk's order: each row read in
    // sequence and written to its sorted place, which is about twice as
    // fast as gathering them in sorted order across the columns
    const size_t sn = static_cast<size_t>(n);
    const double *x = REAL(x2);
    const double *means = REAL(means2);
    const double *risk = REAL(risk2);
    const double *weights = REAL(weights2);
    const double *lanes = REAL(lanes2);
    const size_t sl = static_cast<size_t>(n_lanes);
    int *place = seen;
    for (size_t q = 0; q < sn; q++)
        place[ord[q] - 1] = static_cast<int>(q);
    double *xs = r_doubles(sn * sk);
    double *stime = r_doubles(sn);
    int *sstatus = r_ints(sn);
    double *srisk = r_doubles(sn);
    double *sweights = r_doubles(sn);
    double *slanes = r_doubles(sn * sl);
    int *srow = r_ints(sn);
    for (size_t row = 0; row < sn; row++) {
        const size_t q = static_cast<size_t>(place[row]);
        srow[q] = static_cast<int>(row);
        stime[q] = time[row];
        sstatus[q] = status[row];
        srisk[q] = risk[row];
        sweights[q] = weights[row];
        double *xq = xs + q * sk;
        for (size_t j = 0; j < sk; j++)
            xq[j] = x[j * sn + row] - means[j];
        double *lq = slanes + q * sl;
        for (size_t l = 0; l < sl; l++)
            lq[l] = lanes[l * sn + row];
    }
    Sorted rows{sk, xs, stime, sstatus, srisk, sweights, slanes, srow};
    Intervals walk_rows{};
    Intervals *iv = nullptr;
    if (intervals) {
        const double *a = REAL(start2);
        const int *b = INTEGER(by_start2);
        double *sstart = r_doubles(sn);
        int *leave = r_ints(sn);
        for (size_t row = 0; row < sn; row++)
            sstart[place[row]] = a[row];
        for (size_t i = 0; i < sn; i++)
            leave[i] = place[b[i] - 1];
        walk_rows = Intervals{sstart, leave, r_ints(sn), r_ints(sn), 0, 0, 0.0};
        iv = &walk_rows;
    }
    // R_alloc aligns for double only
    char *lraw = R_alloc((1 + sk) * sizeof(long double) + alignof(long double), 1);
    const size_t lpad = (alignof(long double) -
                         reinterpret_cast<uintptr_t>(lraw) % alignof(long double)) %
                        alignof(long double);
    long double *lsum = reinterpret_cast<long double *>(lraw + lpad);
    double *dsum = r_doubles(1 + sk);
    double *n2 = r_doubles(np);
    Tail<long double> ltail{lsum, lsum + 1, n2};
    Tail<double> dtail{dsum, dsum + 1, n2};
    Group grp{r_doubles(sk), r_doubles(np), r_doubles(sk), r_doubles(np)};
    double *xev = r_doubles(static_cast<size_t>(events) * sk);
    int *group_of = r_ints(sn);
    const int method = Rf_asInteger(method2);
    int groups = 0;
    double checked = 0;
    int lo = 0;
    while (lo < n) {
        int hi = lo;
        while (hi + 1 < n && strata[ord[hi + 1] - 1] == strata[ord[lo] - 1])
            hi++;
        if (hi - lo + 1 > short_stratum)
            walk_stratum(lo, hi, rows, iv, method, n_lanes, ltail, grp, out_info, xev, group_of,
                         groups, checked);
        else
            walk_stratum(lo, hi, rows, iv, method, n_lanes, dtail, grp, out_info, xev, group_of,
                         groups, checked);
        lo = hi + 1;
    }
    double *res = REAL(resid);
    const size_t nr = static_cast<size_t>(nrows);
    for (size_t i = 0; i < nr; i++) {
        const size_t row = static_cast<size_t>(want[i] - 1);
        const double *xq = xs + static_cast<size_t>(place[row]) * sk;
        const double *xg = xev + static_cast<size_t>(group_of[row]) * sk;
        for (size_t j = 0; j < sk; j++)
            res[j * nr + i] = xq[j] - xg[j];
    }
    Rf_unprotect(4);
    return result;
}
