#include "../exact_arith.h"
#include "../r_values.h"
#include "concordance_sums.h"
#include "counting.h"
#include "radix_order.h"
#include "scratch.h"

#include <R.h>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Harrell's concordance with its infinitesimal-jackknife standard error,
// for right-censored and (start, stop] rows, weighted and stratified.
//
// An event row i and a row j form a comparable pair when j is at risk at
// i's time in i's stratum and is not itself an event at that time: for
// right-censored rows, j outlives i or is censored at its time. The pair
// weighs w_i w_j and is concordant when i has the larger predictor; a tie
// on the predictor counts one half.
//
// The rows come as the caller has them. They are put in stop-time order
// here, so that the walks read them in sequence, and the predictor is
// ranked densely stratum by stratum, so that each stratum owns a
// contiguous range of ranks and one structure of sums over all ranks
// serves every stratum: sums are taken within the range. The walks
// (concordance_weighted.cpp, concordance_counts.cpp) then give each row's
// share of the concordant and comparable weight, from which the standard
// error follows.

namespace {

using noralix_counting::Scratch;
using noralix_counting::SortBuffers;
using noralix_counting::double_key;
using noralix_counting::int_key;
using noralix_counting::radix_order;
using noralix_counting::rank_order;
using noralix_counting::concordance::Entry;
using noralix_counting::concordance::Place;
using noralix_counting::concordance::Rows;
using noralix_counting::concordance::Totals;

void concordance_of(Scratch &scratch, const Rows &rows, double *num, double *den, double *out)
{
    const int n = rows.n;
    for (int j = 0; j < n; j++) {
        num[j] = 0.0;
        den[j] = 0.0;
    }
    const Totals sum = rows.w != nullptr
                           ? noralix_counting::concordance::weighted_walk(scratch, rows, num, den)
                           : noralix_counting::concordance::count_walk(scratch, rows, num, den);
    const double cindex = (sum.concordant + sum.tied / 2.0) / sum.comparable;
    double ss = 0.0;
    if (rows.w != nullptr) {
        for (int j = 0; j < n; j++) {
            const double infl = rows.w[j] * (num[j] - cindex * den[j]) / sum.comparable;
            ss += infl * infl;
        }
    } else {
        for (int j = 0; j < n; j++) {
            const double infl = (num[j] - cindex * den[j]) / sum.comparable;
            ss += infl * infl;
        }
    }
    out[0] = cindex;
    out[1] = std::sqrt(ss);
    out[2] = sum.concordant;
    out[3] = sum.tied;
    out[4] = sum.comparable;
}

void need(bool ok, const char *message, const char *name, SEXP value)
{
    if (!ok)
        Rf_error(message, name, describe_value(value));
}

// A row's values as the gather reads them, in the caller's order: one
// record on half a line, where the columns would cost a line each. Spent
// once gathered, its room takes the places of the rows.
struct Record {
    double time;
    uint64_t lp_key;
    int status;
    int stratum;
    double unused;
};
static_assert(sizeof(Record) == 32, "two records to a line");
static_assert(sizeof(Record) >= sizeof(Place), "a record's room holds a place");

// The caller's columns, and the same rows gathered into time order.
struct Columns {
    const Record *rows;
    const double *weights; // nullptr: all 1
    const double *start;   // nullptr: right-censored rows
    double top;            // the weights are divided by it when rescale is set
    bool rescale;
};

struct Gathered {
    double *stop;
    int *status;
    double *w;             // nullptr without weights
    int *strata;           // nullptr without strata
    double *start;         // nullptr for right-censored rows
    uint64_t *lp_key;
    int *row;              // 0 to n - 1, for the sort by predictor
    bool unit;             // every weight 1 once divided
};

// How many rows ahead the gather asks for the values of the row it will
// read: the rows lie at random places, and asking early lets many of them
// come from memory at once.
constexpr int gather_ahead = 32;

// Gathers the rows by[m] - base into place m. With Check, 'by' is the
// caller's, which is taken only if it is the order the sort gives (stable:
// rows of one time by row number); false for any other.
template <bool Check>
bool gather(const Columns &c, const int *by, int base, int n, Gathered &g)
{
    bool unit = true;
    int previous = -1;
    double previous_time = 0.0;
    for (int m = 0; m < n; m++) {
        if (m + gather_ahead < n) {
            const unsigned a = static_cast<unsigned>(by[m + gather_ahead] - base);
            if (a < static_cast<unsigned>(n)) {
                __builtin_prefetch(c.rows + a);
                if (c.weights != nullptr)
                    __builtin_prefetch(c.weights + a);
                if (c.start != nullptr)
                    __builtin_prefetch(c.start + a);
            }
        }
        const int o = by[m];
        if (Check && (o == NA_INTEGER || o < base || o - base >= n))
            return false;
        const int i = o - base;
        const Record r = c.rows[i];
        if (Check && m > 0 && !(previous_time < r.time || (previous_time == r.time && previous < i)))
            return false;
        previous = i;
        previous_time = r.time;
        g.stop[m] = r.time;
        g.status[m] = r.status;
        if (g.w != nullptr) {
            g.w[m] = c.rescale ? c.weights[i] / c.top : c.weights[i];
            unit = unit && g.w[m] == 1.0;
        }
        if (g.strata != nullptr)
            g.strata[m] = r.stratum;
        if (g.start != nullptr)
            g.start[m] = c.start[i];
        g.lp_key[m] = r.lp_key;
        g.row[m] = m;
    }
    g.unit = unit;
    return true;
}

// Copies the caller's order by start time, 'by' (1-based positions in the
// order by time), into row if it is the order the sort gives (stable: rows
// of one start time by position); false for any other, row then partly
// written. Pairs (start, position) rising strictly leave no position to
// appear twice, so such an order is a permutation.
bool start_order_of(const int *by, const double *start, int n, int *row)
{
    int previous = -1;
    double previous_start = 0.0;
    for (int m = 0; m < n; m++) {
        if (m + gather_ahead < n) {
            const unsigned a = static_cast<unsigned>(by[m + gather_ahead] - 1);
            if (a < static_cast<unsigned>(n))
                __builtin_prefetch(start + a);
        }
        const int o = by[m];
        if (o == NA_INTEGER || o < 1 || o > n)
            return false;
        const int j = o - 1;
        const double v = start[j];
        if (m > 0 && !(previous_start < v || (previous_start == v && previous < j)))
            return false;
        previous = j;
        previous_start = v;
        row[m] = j;
    }
    return true;
}

// The records of the rows, and whether every row's values can be taken:
// finite stop times with start times below them, a status of 0 or 1, a
// predictor that is not NaN, a stratum that is not NA. The values are read
// once, for both, without a branch per row; on a fault nothing but the
// scratch is written, and first_fault finds the row to name.
bool records_of(int n, const double *time, const double *status, const double *lp,
                const int *strata, const double *start, Record *records)
{
    bool bad = false;
    for (int i = 0; i < n; i++) {
        const double t = time[i];
        const double d = status[i];
        const double l = lp[i];
        bad |= !(t - t == 0.0) | !((d == 0.0) | (d == 1.0)) | (l != l);
        records[i] = {t, double_key(l), d != 0.0, 0, 0.0};
    }
    if (strata != nullptr) {
        for (int i = 0; i < n; i++) {
            bad |= strata[i] == NA_INTEGER;
            records[i].stratum = strata[i];
        }
    }
    if (start != nullptr)
        for (int i = 0; i < n; i++)
            bad |= !(start[i] < time[i]);
    return !bad;
}

void first_fault(int n, const double *time, const double *status, const double *lp,
                 const int *strata, const double *start)
{
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(time[i]) || (start != nullptr && !(start[i] < time[i])))
            Rf_error("`response` must hold finite stop times, and start times below them, but row %d does not",
                     i + 1);
        if (!(status[i] == 0.0 || status[i] == 1.0))
            Rf_error("`response` must hold a status of 0 or 1, but row %d has %g", i + 1,
                     status[i]);
        if (std::isnan(lp[i]))
            Rf_error("`lp` must not be NaN or NA, but lp[%d] is", i + 1);
        if (strata != nullptr && strata[i] == NA_INTEGER)
            Rf_error("`strata` must not be NA, but strata[%d] is", i + 1);
    }
    // the two readings of the rules agree, so this is not reached
    Rf_error("`response`, `lp` or `strata` hold a value that cannot be taken");
}

// Checks the weights and finds the largest.
void weights_fine(int n, const double *weights, double *top)
{
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(weights[i]) || weights[i] < 0.0)
            Rf_error("`weights` must be finite and non-negative, but weights[%d] is %g", i + 1,
                     weights[i]);
        if (weights[i] > *top)
            *top = weights[i];
    }
}

// What one call takes from its scratch, for an estimate that holds it all
// in one block.
size_t scratch_bytes(int n, bool weights, bool strata, bool intervals)
{
    const size_t rows = static_cast<size_t>(n);
    size_t b = Scratch::bytes_for<unsigned>(noralix_counting::top_values) +
               Scratch::bytes_for<uint16_t>(noralix_counting::top_values) +
               Scratch::bytes_for<Record>(rows) + 2 * Scratch::bytes_for<uint64_t>(rows) +
               4 * Scratch::bytes_for<int>(rows) +
               Scratch::bytes_for<double>(rows);
    if (weights)
        b += Scratch::bytes_for<double>(rows);
    if (strata)
        b += 3 * Scratch::bytes_for<int>(rows);
    if (intervals)
        b += Scratch::bytes_for<double>(rows) + Scratch::bytes_for<Entry>(rows);
    const size_t counts = noralix_counting::concordance::count_walk_bytes(n, strata ? n : 1);
    const size_t sums = noralix_counting::concordance::weighted_walk_bytes(n);
    return b + (weights && sums > counts ? sums : counts);
}

}

extern "C" SEXP interval_concordance(SEXP response2, SEXP weights2, SEXP lp2, SEXP strata2,
                                     SEXP order2, SEXP start_order2)
{
    need(TYPEOF(response2) == REALSXP && Rf_isMatrix(response2) &&
             (Rf_ncols(response2) == 2 || Rf_ncols(response2) == 3) && Rf_nrows(response2) > 0 &&
             Rf_nrows(response2) <= INT_MAX / 2,
         "`%s` must be a double matrix of the columns time and status, or start, stop and status, with at least one row, not %s",
         "response", response2);
    const int n = Rf_nrows(response2);
    const bool intervals = Rf_ncols(response2) == 3;
    need(Rf_isNull(weights2) || (TYPEOF(weights2) == REALSXP && XLENGTH(weights2) == n),
         "`%s` must be NULL or a double vector with one value per row, not %s", "weights",
         weights2);
    need(TYPEOF(lp2) == REALSXP && XLENGTH(lp2) == n,
         "`%s` must be a double vector with one value per row, not %s", "lp", lp2);
    need(Rf_isNull(strata2) || (TYPEOF(strata2) == INTSXP && XLENGTH(strata2) == n),
         "`%s` must be NULL or an integer vector with one value per row, not %s", "strata",
         strata2);
    need(Rf_isNull(order2) || (TYPEOF(order2) == INTSXP && XLENGTH(order2) == n),
         "`%s` must be NULL or an integer vector with one value per row, not %s", "order",
         order2);
    need(Rf_isNull(start_order2) || (TYPEOF(start_order2) == INTSXP && XLENGTH(start_order2) == n),
         "`%s` must be NULL or an integer vector with one value per row, not %s", "start_order",
         start_order2);
    const double *start = REAL(response2);
    const double *time = start + (intervals ? n : 0);
    const double *status = time + n;
    const double *weights = Rf_isNull(weights2) ? nullptr : REAL(weights2);
    const double *lp = REAL(lp2);
    const int *strata = Rf_isNull(strata2) ? nullptr : INTEGER(strata2);
    double top = weights != nullptr ? 0.0 : 1.0;
    if (weights != nullptr)
        weights_fine(n, weights, &top);
    // The index and its standard error do not change when every weight is
    // multiplied by one factor; the largest weight 1 keeps the pair products
    // within range, and the caller maps the counts back by top^2.
    const bool rescale = top > 0.0 && top != 1.0;

    Scratch scratch(scratch_bytes(n, weights != nullptr, strata != nullptr, intervals));
    const size_t rows_n = static_cast<size_t>(n);
    SortBuffers b = {scratch.take<uint64_t>(rows_n), scratch.take<int>(rows_n),
                     scratch.take<uint64_t>(rows_n), scratch.take<int>(rows_n)};
    auto ints = [&](int count) { return scratch.take<int>(static_cast<size_t>(count)); };
    auto doubles = [&](int count) { return scratch.take<double>(static_cast<size_t>(count)); };
    Record *records = scratch.take<Record>(rows_n);
    if (!records_of(n, time, status, lp, strata, intervals ? start : nullptr, records))
        first_fault(n, time, status, lp, strata, intervals ? start : nullptr);
    const Columns columns = {records, weights, intervals ? start : nullptr, top, rescale};
    int *status_s = ints(n);
    Gathered g = {doubles(n), status_s, weights != nullptr ? doubles(n) : nullptr,
                  strata != nullptr ? ints(n) : nullptr, intervals ? doubles(n) : nullptr,
                  nullptr, nullptr, true};
    bool gathered = false;
    if (!Rf_isNull(order2)) {
        g.lp_key = b.key;
        g.row = b.row;
        gathered = gather<true>(columns, INTEGER(order2), 1, n, g);
    }
    if (!gathered) {
        for (int i = 0; i < n; i++) {
            b.key[i] = double_key(time[i]);
            b.row[i] = i;
        }
        radix_order(b, n, 0, 64);
        // the order by time stays where the sort left it, and the spare
        // takes the rows to rank
        int *by_time = b.row;
        b.row = b.row_spare;
        b.row_spare = by_time;
        g.lp_key = b.key;
        g.row = b.row;
        gather<false>(columns, by_time, 0, n, g);
    }
    double *stop_s = g.stop;
    double *w_s = g.w;
    int *strata_s = g.strata;
    double *start_s = g.start;
    const bool unit = g.unit;

    // The predictor's ranks. The weighted walk takes dense ranks, rows of
    // one value sharing one; the count walk gives every row a rank of its
    // own, in order of value (rows of one value in any order), and the span
    // of ranks of its value. With strata the rows go stably by stratum
    // first, so that each stratum's ranks run on from the one before.
    const noralix_counting::RankScratch rank_work = {
        scratch.take<unsigned>(noralix_counting::top_values),
        scratch.take<uint16_t>(noralix_counting::top_values)};
    rank_order(b, n, rank_work);
    int *rank_s = unit ? nullptr : ints(n);
    Place *places = unit ? reinterpret_cast<Place *>(records) : nullptr;
    int ranks = 0;
    int strata_count = 1;
    int *stratum_s = nullptr;
    int *lo_of = nullptr;
    int *hi_of = nullptr;
    if (strata_s != nullptr) {
        // the dense rank below the stratum keeps the order by value
        int dense = 0;
        uint64_t previous = 0;
        for (int m = 0; m < n; m++) {
            if (m == 0 || b.key[m] != previous)
                dense++;
            previous = b.key[m];
            b.key[m] = (int_key(strata_s[b.row[m]]) << 32) | static_cast<uint64_t>(dense);
        }
        radix_order(b, n, 32, 64);
        // a row's stratum code is read for the last time above
        stratum_s = strata_s;
        lo_of = ints(n);
        hi_of = ints(n);
    }
    int count = -1;
    for (int m = 0; m < n;) {
        int end = m + 1;
        while (end < n && b.key[end] == b.key[m])
            end++;
        if (stratum_s != nullptr && (m == 0 || (b.key[m] >> 32) != (b.key[m - 1] >> 32))) {
            count++;
            lo_of[count] = ranks + 1;
        }
        const int stratum = count < 0 ? 0 : count;
        if (unit) {
            for (int i = m; i < end; i++)
                places[b.row[i]] = {i + 1, m + 1, end, stratum};
            ranks = end;
        } else {
            ranks++;
            for (int i = m; i < end; i++) {
                const int row = b.row[i];
                rank_s[row] = ranks;
                if (stratum_s != nullptr)
                    stratum_s[row] = stratum;
            }
        }
        if (stratum_s != nullptr)
            hi_of[count] = ranks;
        m = end;
    }
    if (stratum_s != nullptr)
        strata_count = count + 1;

    Rows rows = {n,     ranks,  stop_s, status_s,     unit ? nullptr : w_s, rank_s,
                 stratum_s, lo_of, hi_of, strata_count, nullptr, places, 0, nullptr};
    if (intervals) {
        // a fit's own order by start time spares the sort, if it is the
        // one the sort gives
        const bool by_start = gathered && !Rf_isNull(start_order2) &&
                              start_order_of(INTEGER(start_order2), start_s, n, b.row);
        if (!by_start) {
            for (int m = 0; m < n; m++) {
                b.key[m] = double_key(start_s[m]);
                b.row[m] = m;
            }
            radix_order(b, n, 0, 64);
        }
        // With unit weights, the rows that start before the first stop time
        // need no entry: the count walk enters them at the outset. They lead
        // the start order; the search reads a few of them.
        int early = 0;
        if (unit) {
            int beyond = n;
            while (early < beyond) {
                const int mid = early + (beyond - early) / 2;
                if (start_s[b.row[mid]] < stop_s[0])
                    early = mid + 1;
                else
                    beyond = mid;
            }
        }
        Entry *entries = scratch.take<Entry>(rows_n - static_cast<size_t>(early));
        for (int m = early; m < n; m++) {
            if (m + gather_ahead < n) {
                const int a = b.row[m + gather_ahead];
                __builtin_prefetch(start_s + a);
                if (unit) {
                    __builtin_prefetch(places + a);
                } else {
                    __builtin_prefetch(rank_s + a);
                    __builtin_prefetch(w_s + a);
                    if (stratum_s != nullptr)
                        __builtin_prefetch(stratum_s + a);
                }
            }
            const int j = b.row[m];
            if (unit) {
                const Place &p = places[j];
                const int lo = stratum_s != nullptr ? lo_of[p.stratum] : 1;
                const int hi = stratum_s != nullptr ? hi_of[p.stratum] : ranks;
                entries[m - early] = {start_s[j], 1.0, p.rank, lo, hi, j, p.tie_lo, p.tie_hi,
                                      p.stratum};
            } else {
                const int stratum = stratum_s != nullptr ? stratum_s[j] : 0;
                const int lo = stratum_s != nullptr ? lo_of[stratum] : 1;
                const int hi = stratum_s != nullptr ? hi_of[stratum] : ranks;
                entries[m] = {start_s[j], w_s[j], rank_s[j], lo, hi, j, 0, 0, stratum};
            }
        }
        rows.entries = entries;
        rows.early = early;
        rows.early_rows = b.row;
    }

    // the keys are spent: their room takes each row's sums, so that no more
    // fresh memory is touched
    static_assert(sizeof(double) == sizeof(uint64_t), "keys and doubles of one size");
    double *num = reinterpret_cast<double *>(b.key);
    double *den = reinterpret_cast<double *>(b.key_spare);
    SEXP result = Rf_allocVector(REALSXP, 6);
    Rf_protect(result);
    double *out = REAL(result);
    concordance_of(scratch, rows, num, den, out);
    out[5] = rescale ? top : 1.0;
    Rf_unprotect(1);
    return result;
}
