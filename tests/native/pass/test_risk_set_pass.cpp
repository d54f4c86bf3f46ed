// Every layout of the risk-set walk, and the plain walk, against the
// literal reading of the arithmetic beside this test (literal_pass.cpp,
// which shares no code with the library): log-likelihood, score and
// information must agree bit for bit, and the event sums must be left zero
// for the next pass, over randomized data with ties, strata, weights,
// offsets, both tie methods and both pass kinds. A queue of four rows swept
// at once must equal the same rows swept one at a time.
#include "exact_arith.h"
#define NORALIX_FOUR_LANE_LAYOUT 1
#include "cox/walk.h"
#include "literal_pass.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using noralix::CoxData;
using noralix::CoxWork;
using noralix::PassKind;

enum class Ties { none, few, heavy, one_group };

struct Case {
    int n;
    int p;
    Ties ties;
    int strata;          // number of strata marks placed at random
    bool zero_weights;   // some case weights exactly 0
    bool unit_weights;
    bool offsets;
    double censored;     // share of censored observations
    double bscale;       // size of the coefficients
    unsigned seed;
};

std::string describe(const Case &c, int method)
{
    std::ostringstream s;
    s << "n=" << c.n << " p=" << c.p << " ties=" << static_cast<int>(c.ties)
      << " strata=" << c.strata << " zero_w=" << c.zero_weights
      << " unit_w=" << c.unit_weights << " offsets=" << c.offsets
      << " censored=" << c.censored << " bscale=" << c.bscale
      << " seed=" << c.seed << " method=" << method;
    return s.str();
}

struct Dataset {
    int n = 0, p = 0;
    std::vector<double> time, offset, weights, covar;
    std::vector<int> status, strata;
    std::vector<double *> cols;
    std::vector<std::vector<double>> coefs;  // first-pass b, then iteration b's
};

Dataset make_data(const Case &c)
{
    std::mt19937_64 rng(c.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    Dataset d;
    d.n = c.n;
    d.p = c.p;
    const int n = c.n, p = c.p;

    d.strata.assign(n, 0);
    for (int s = 0; s < c.strata; s++)
        d.strata[std::uniform_int_distribution<int>(0, n - 1)(rng)] = 1;
    // Values other than exactly 1 mark nothing.
    for (int i = 0; i < n / 10; i++)
        d.strata[std::uniform_int_distribution<int>(0, n - 1)(rng)] =
            (i % 2 == 0) ? 2 : -1;

    // Times ascend within each stratum; a stratum ends at a mark of 1.
    d.time.resize(n);
    int start = 0;
    for (int i = 0; i < n; i++) {
        if (d.strata[i] == 1 || i == n - 1) {
            std::vector<double> t(i - start + 1);
            for (double &v : t) {
                switch (c.ties) {
                case Ties::none: v = unif(rng) * 100.0; break;
                case Ties::few: v = std::floor(unif(rng) * n * 2.0); break;
                case Ties::heavy: v = std::floor(unif(rng) * 4.0); break;
                case Ties::one_group: v = 7.0; break;
                }
            }
            std::sort(t.begin(), t.end());
            std::copy(t.begin(), t.end(), d.time.begin() + start);
            start = i + 1;
        }
    }
    // Equal times across a stratum boundary must still form two groups.
    for (int i = 0; i + 1 < n; i++)
        if (d.strata[i] == 1 && unif(rng) < 0.5)
            d.time[i + 1] = d.time[i];
    for (int i = 0; i + 1 < n; i++)
        if (d.strata[i] == 1) {
            // Keep the next stratum sorted after the copied time.
            int j = i + 1;
            while (j + 1 < n && d.strata[j] != 1 && d.time[j + 1] < d.time[j]) {
                d.time[j + 1] = d.time[j];
                j++;
            }
        }

    d.status.resize(n);
    const int event_codes[] = {1, 1, 1, 2, -1};
    for (int i = 0; i < n; i++)
        d.status[i] = unif(rng) < c.censored ? 0 : event_codes[i % 5];

    d.weights.resize(n);
    for (int i = 0; i < n; i++) {
        d.weights[i] = c.unit_weights ? 1.0 : 0.2 + 2.0 * unif(rng);
        if (c.zero_weights && unif(rng) < 0.15)
            d.weights[i] = 0.0;
    }
    d.offset.resize(n);
    for (int i = 0; i < n; i++)
        d.offset[i] = c.offsets ? 0.5 * normal(rng) : 0.0;

    d.covar.resize(static_cast<size_t>(n) * p);
    for (int j = 0; j < p; j++)
        for (int i = 0; i < n; i++) {
            double v = (j % 3 == 2) ? (unif(rng) < 0.4 ? 1.0 : 0.0) : normal(rng);
            if (j % 4 == 3)
                v = 3.0 * v + 10.0;
            d.covar[static_cast<size_t>(j) * n + i] = v;
        }
    // Centre on the weighted means as the fit does before any pass.
    double wt = 0.0;
    for (int i = 0; i < n; i++)
        wt += d.weights[i];
    if (wt > 0.0)
        for (int j = 0; j < p; j++) {
            double *x = &d.covar[static_cast<size_t>(j) * n];
            double s = 0.0;
            for (int i = 0; i < n; i++)
                s += d.weights[i] * x[i];
            for (int i = 0; i < n; i++)
                x[i] = x[i] - s / wt;
        }
    d.cols.resize(p);
    for (int j = 0; j < p; j++)
        d.cols[j] = &d.covar[static_cast<size_t>(j) * n];

    for (int r = 0; r < 3; r++) {
        std::vector<double> b(p);
        for (double &v : b)
            v = r == 0 ? 0.0 : c.bscale * normal(rng) / std::sqrt(p + 1.0);
        d.coefs.push_back(b);
    }
    return d;
}

CoxData data_view(Dataset &d, int method)
{
    CoxData data;
    data.n = d.n;
    data.p = d.p;
    data.time = d.time.data();
    data.status = d.status.data();
    data.offset = d.offset.data();
    data.weights = d.weights.data();
    data.strata = d.strata.data();
    data.covar = d.cols.data();
    data.method = method;
    return data;
}

// The storage of one fit as coxfit6 lays it out: one scratch block, result
// vectors for u and imat. Parts the pass must not read before writing are
// filled with NaN.
struct Storage {
    int p;
    std::vector<double> block, u, imat;
    std::vector<double *> xxsum, evxxsum, imatcols;
    CoxWork work;

    explicit Storage(int p_) : p(p_)
    {
        const size_t pp = static_cast<size_t>(p) * p;
        block.assign(noralix::Scratch::doubles(p), std::numeric_limits<double>::quiet_NaN());
        u.assign(p, 0.0);
        imat.assign(pp, 0.0);
        xxsum.resize(p);
        evxxsum.resize(p);
        imatcols.resize(p);
        work = CoxWork();
        noralix::lay_out_scratch(block.data(), p, xxsum.data(), evxxsum.data(), work);
        for (int j = 0; j < p; j++)
            imatcols[j] = imat.data() + static_cast<size_t>(j) * p;
        work.u = u.data();
        work.imat = imatcols.data();
        work.imat_block = imat.data();
        for (int i = 0; i < p; i++)
            work.evxsum[i] = 0.0;
        double *ev = noralix::Scratch::evxxsum_block(block.data(), p);
        std::fill(ev, ev + pp, 0.0);
    }

    void clear_results()
    {
        std::fill(u.begin(), u.end(), 0.0);
        std::fill(imat.begin(), imat.end(), 0.0);
    }

    bool event_sums_zero() const
    {
        const size_t pp = static_cast<size_t>(p) * p;
        for (int i = 0; i < p; i++)
            if (work.evxsum[i] != 0.0)
                return false;
        const double *ev = noralix::Scratch::evxxsum_block(const_cast<double *>(block.data()), p);
        for (size_t i = 0; i < pp; i++)
            if (ev[i] != 0.0)
                return false;
        return true;
    }
};

literal::Input literal_input(const Dataset &d, int method)
{
    literal::Input in;
    in.n = d.n;
    in.p = d.p;
    in.time = d.time;
    in.offset = d.offset;
    in.weights = d.weights;
    in.status = d.status;
    in.strata = d.strata;
    in.covar = d.covar;
    in.method = method;
    return in;
}

typedef double (*PassFn)(const CoxData &, CoxWork &, const double *, PassKind);

template <class Layout>
double layout_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind)
{
    using noralix::detail::walk;
    const bool first = kind == PassKind::first;
    if (data.method == 0)
        return first ? walk<Layout, false, true>(data, work, b)
                     : walk<Layout, false, false>(data, work, b);
    return first ? walk<Layout, true, true>(data, work, b)
                 : walk<Layout, true, false>(data, work, b);
}

template <noralix::Lanes L>
double pass_with(const CoxData &data, CoxWork &work, const double *b, PassKind kind)
{
    return noralix::risk_set_pass(data, work, b, kind, L);
}

struct Route {
    const char *name;
    PassFn run;
    int max_p;
};

// The pass as the fit calls it (the widest lanes this processor has) and
// held to two lanes, each two-lane layout on its own wherever it can hold
// the model, and the plain walk.
const Route routes[] = {
    {"risk_set_pass", &pass_with<noralix::Lanes::widest>, 1 << 30},
    {"two lanes", &pass_with<noralix::Lanes::two>, 1 << 30},
    {"packed", &layout_pass<noralix::detail::Packed>, noralix::detail::max_packed_p},
    {"columns", &layout_pass<noralix::detail::Columns>, noralix::detail::max_fast_p},
    {"plain", &noralix::detail::plain_pass, 1 << 30},
};

// NaN payloads carry no meaning in the pass's sums.
constexpr support::NanPayload nan_payload = support::NanPayload::ignored;

// Runs the first pass and two iteration passes through every route that
// can hold the model, each with its own storage carried from pass to pass
// as the driver does, and the literal reading at the same coefficients.
void expect_identical(const Case &c, int coefs = 3)
{
    Dataset d = make_data(c);
    for (int method : {0, 1, 2}) {
        const literal::Input in = literal_input(d, method);
        CoxData data = data_view(d, method);
        for (const Route &route : routes) {
            if (c.p > route.max_p)
                continue;
            SCOPED_TRACE(describe(c, method) + " " + route.name);
            Storage opt(c.p);
            for (int r = 3 - coefs; r < 3; r++) {
                const PassKind kind = r == 0 ? PassKind::first : PassKind::iteration;
                SCOPED_TRACE(r == 0 ? "first pass" : "iteration pass");
                const literal::Pass want = literal::pass(in, d.covar, d.coefs[r], r == 0);
                opt.clear_results();
                const double got = route.run(data, opt.work, d.coefs[r].data(), kind);
                EXPECT_TRUE(support::same_value(want.loglik, got, nan_payload)) << "loglik " << want.loglik << " vs " << got;
                EXPECT_EQ(support::first_difference(want.u, opt.u, nan_payload), "") << "u";
                EXPECT_EQ(support::first_difference(want.imat, opt.imat, nan_payload), "") << "imat";
                EXPECT_TRUE(opt.event_sums_zero());
            }
        }
    }
}

TEST(RiskSetPass, MatchesLiteralReadingOnRandomData)
{
    std::mt19937 pick(20240611u);
    const int sizes[] = {17, 18, 31, 64, 120, 333};
    const Ties ties[] = {Ties::none, Ties::few, Ties::heavy};
    const double censoring[] = {0.0, 0.3, 0.7};
    unsigned seed = 1;
    for (int p = 0; p <= 25; p++)
        for (int rep = 0; rep < 6; rep++) {
            Case c;
            c.n = sizes[pick() % 6];
            c.p = p;
            c.ties = ties[pick() % 3];
            c.strata = static_cast<int>(pick() % 6);
            c.zero_weights = pick() % 2 == 0;
            c.unit_weights = pick() % 4 == 0;
            c.offsets = pick() % 2 == 0;
            c.censored = censoring[pick() % 3];
            c.bscale = 1.0;
            c.seed = seed++;
            expect_identical(c);
        }
}

TEST(RiskSetPass, MatchesLiteralReadingOnLargeTieGroups)
{
    const Case cases[] = {
        // n    p  ties             strata zero_w unit_w offsets cens  bscale seed
        {40,   3, Ties::one_group, 0, false, true,  false, 0.0, 1.0, 101},
        {200,  6, Ties::one_group, 0, true,  false, true,  0.2, 1.0, 102},
        {500, 10, Ties::heavy,     2, true,  false, true,  0.3, 1.0, 103},
        {300, 25, Ties::heavy,     0, false, false, false, 0.1, 1.0, 104},
        {257,  9, Ties::one_group, 3, false, false, true,  0.5, 1.0, 105},
        {1000, 4, Ties::heavy,     5, true,  true,  false, 0.0, 1.0, 106},
    };
    for (const Case &c : cases)
        expect_identical(c);
}

TEST(RiskSetPass, MatchesLiteralReadingWithStrataMarksEverywhere)
{
    // Many short strata: marks on observation 0, adjacent marks, strata of
    // a single observation, and ties that would cross a boundary.
    for (unsigned seed = 200; seed < 212; seed++) {
        Case c = {64, static_cast<int>(seed % 7), Ties::heavy, 40, true, false, true,
                  0.3, 1.0, seed};
        expect_identical(c);
    }
}

TEST(RiskSetPass, MatchesLiteralReadingForWideModels)
{
    // Models wider than the layouts' stack storage take other paths; both
    // sides of each switch must agree with the literal reading.
    const Case cases[] = {
        {60,  63, Ties::heavy, 1, true,  false, true,  0.3, 1.0, 404},
        {60,  64, Ties::few,   2, false, false, true,  0.3, 1.0, 405},
        {45,  65, Ties::heavy, 0, true,  true,  false, 0.2, 1.0, 406},
        {40, 255, Ties::few,   1, true,  false, true,  0.3, 1.0, 401},
        {40, 256, Ties::heavy, 0, false, false, false, 0.3, 1.0, 402},
        {33, 257, Ties::heavy, 2, true,  false, true,  0.2, 1.0, 403},
    };
    for (const Case &c : cases)
        expect_identical(c);
}

TEST(RiskSetPass, MatchesLiteralReadingWhenRisksOverflow)
{
    // Coefficients large enough that exp overflows: non-finite values must
    // flow through every route in the same places.
    for (unsigned seed = 300; seed < 306; seed++) {
        Case c = {50, 1 + static_cast<int>(seed % 5), Ties::few, 1, false, false, false,
                  0.3, 400.0, seed};
        expect_identical(c, 1);
    }
}

TEST(RiskSetPass, FourLanesGiveTheBitsOfTwo)
{
    if (!noralix::four_lanes_available())
        GTEST_SKIP() << "this processor has no AVX2: only the two-lane path runs here";
    const Ties ties[] = {Ties::none, Ties::few, Ties::heavy, Ties::one_group};
    unsigned seed = 900;
    for (int p = 1; p <= noralix::detail::max_packed_p; p++)
        for (Ties t : ties) {
            const Case c = {p < 20 ? 200 : 90, p, t, static_cast<int>(seed % 4), seed % 2 == 0,
                            seed % 3 == 0, seed % 2 == 1, 0.3, 1.0, seed};
            seed++;
            Dataset d = make_data(c);
            for (int method : {0, 1}) {
                SCOPED_TRACE(describe(c, method));
                CoxData data = data_view(d, method);
                Storage two(c.p), four(c.p);
                for (size_t r = 0; r < d.coefs.size(); r++) {
                    const PassKind kind = r == 0 ? PassKind::first : PassKind::iteration;
                    two.clear_results();
                    four.clear_results();
                    const double l2 = noralix::risk_set_pass(data, two.work, d.coefs[r].data(),
                                                             kind, noralix::Lanes::two);
                    const double l4 = noralix::detail::four_lane_pass(data, four.work,
                                                                      d.coefs[r].data(), kind);
                    EXPECT_TRUE(support::same_bits(l2, l4)) << l2 << " vs " << l4;
                    EXPECT_EQ(support::first_difference(two.u, four.u, nan_payload), "") << "u";
                    EXPECT_EQ(support::first_difference(two.imat, four.imat, nan_payload), "") << "imat";
                    EXPECT_TRUE(four.event_sums_zero());
                }
            }
        }
}

// The triangles a layout holds after its queue has been swept, in bits.
std::vector<double> triangles(const noralix::detail::Columns &lay, const Storage &st)
{
    std::vector<double> out;
    for (int c = 0; c < lay.p; c++)
        for (int a = c; a < lay.p; a++) {
            out.push_back(lay.xxsum[c][a]);
            out.push_back(lay.imat[c][a]);
        }
    out.insert(out.end(), st.u.begin(), st.u.end());
    out.insert(out.end(), st.work.xsum, st.work.xsum + lay.p);
    return out;
}

std::vector<double> triangles(const noralix::detail::Packed4 &lay, const Storage &st)
{
    std::vector<double> out;
    for (int i = 0; i < lay.total; i++)
        for (int lane = 0; lane < 4; lane++) {
            out.push_back(lay.sums[i][lane]);
            out.push_back(lay.info[i][lane]);
        }
    out.insert(out.end(), st.u.begin(), st.u.end());
    out.insert(out.end(), st.work.xsum, st.work.xsum + lay.p);
    return out;
}

std::vector<double> triangles(const noralix::detail::Packed &lay, const Storage &st)
{
    std::vector<double> out;
    for (int i = 0; i < lay.total; i++)
        for (int lane = 0; lane < 2; lane++) {
            out.push_back(lay.sums[i][lane]);
            out.push_back(lay.info[i][lane]);
        }
    out.insert(out.end(), st.u.begin(), st.u.end());
    out.insert(out.end(), st.work.xsum, st.work.xsum + lay.p);
    return out;
}

// Four rows queued and swept at once, or each swept as soon as it is
// queued, for one pattern of censored rows and single-event groups (bit k
// set: row k is an event). The starting sums and information are random.
template <class Layout, bool First>
std::vector<double> sweep_rows(int p, unsigned pattern, bool batched, unsigned seed)
{
    typedef typename Layout::Cell Cell;
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unif(0.5, 2.0);
    Storage st(p);
    for (int j = 0; j < p; j++) {
        st.work.xsum[j] = normal(rng);
        st.u[j] = normal(rng);
        for (int a = j; a < p; a++) {
            st.work.xxsum[j][a] = normal(rng);
            st.imat[static_cast<size_t>(j) * p + a] = normal(rng);
        }
    }
    CoxData data = CoxData();
    data.p = p;
    std::unique_ptr<Layout> lay(new Layout(data, st.work));
    // Packed sums live in the layout: fill them from the same start.
    if (!std::is_same<Layout, noralix::detail::Columns>::value) {
        lay->clear_sums();
        std::vector<double> x(p + 4, 0.0);
        std::vector<Cell> xr(p);
        for (int j = 0; j < p; j++) {
            x[j] = normal(rng);
            Layout::put_one(xr.data(), j, x[j] * unif(rng));
        }
        lay->queue_row(x.data(), xr.data());
        noralix::detail::flush<Layout, First>(*lay);
    }
    std::vector<std::vector<double>> xs(noralix::detail::queue_len, std::vector<double>(p + 4, 0.0));
    std::vector<std::vector<Cell>> xrs(noralix::detail::queue_len, std::vector<Cell>(p));
    double denom = 3.0;
    for (int k = 0; k < noralix::detail::queue_len; k++) {
        const double risk = unif(rng);
        for (int j = 0; j < p; j++) {
            xs[k][j] = normal(rng);
            Layout::put_one(xrs[k].data(), j, xs[k][j] * risk);
        }
        denom = denom + risk;
        if ((pattern >> k) & 1u)
            lay->queue_event(xs[k].data(), xrs[k].data(), st.work.xsum, st.u.data(), unif(rng),
                             denom);
        else
            lay->queue_row(xs[k].data(), xrs[k].data());
        if (!batched)
            noralix::detail::flush<Layout, First>(*lay);
    }
    noralix::detail::flush<Layout, First>(*lay);
    return triangles(*lay, st);
}

template <class Layout, bool First>
void expect_batch_equals_singles(int p)
{
    for (unsigned pattern = 0; pattern < 16; pattern++) {
        SCOPED_TRACE("p=" + std::to_string(p) + " pattern=" + std::to_string(pattern) +
                     (First ? " first" : " iteration"));
        const std::vector<double> batch = sweep_rows<Layout, First>(p, pattern, true, 77u + p);
        const std::vector<double> single = sweep_rows<Layout, First>(p, pattern, false, 77u + p);
        ASSERT_EQ(batch.size(), single.size());
        EXPECT_TRUE(support::same_bits(batch, single));
    }
}

TEST(RiskSetPass, QueueOfFourEqualsFourSingleRows)
{
    for (int p : {1, 2, 3, 7, 10, 64}) {
        expect_batch_equals_singles<noralix::detail::Packed, true>(p);
        expect_batch_equals_singles<noralix::detail::Packed, false>(p);
    }
    // Here the four-lane layout is compiled for the test's own target,
    // which keeps every bit of its arithmetic.
    for (int p : {1, 3, 4, 5, 10, 64}) {
        expect_batch_equals_singles<noralix::detail::Packed4, true>(p);
        expect_batch_equals_singles<noralix::detail::Packed4, false>(p);
    }
    for (int p : {1, 2, 3, 7, 10, 65, 256}) {
        expect_batch_equals_singles<noralix::detail::Columns, true>(p);
        expect_batch_equals_singles<noralix::detail::Columns, false>(p);
    }
}

}
