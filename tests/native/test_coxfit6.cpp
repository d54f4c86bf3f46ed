// coxfit6 called from C++ inside an embedded R session. Only from native
// code can the fit be handed a covariate matrix that R reports as unshared
// (anything passed through .Call from R code is bound to a variable), so the
// in-place centring is tested here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <Rinternals.h>

#include "cox/cox.h"

namespace {

const int kN = 30;
const int kP = 2;

// Releases everything protected in a test when the test ends.
class Protected {
public:
    ~Protected() { Rf_unprotect(count_); }
    SEXP operator()(SEXP x)
    {
        Rf_protect(x);
        count_++;
        return x;
    }

private:
    int count_ = 0;
};

double covariate(int i, int j)
{
    return j == 0 ? 2.0 * std::sin(1.0 + i) : (i % 5) - 2.0 + 0.1 * i;
}

struct Args {
    SEXP maxiter, time, status, covar, offset, weights, strata, method, eps, toler, init, scaleflag;
};

SEXP real_vector(Protected &keep, const std::vector<double> &v)
{
    SEXP x = keep(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size())));
    std::copy(v.begin(), v.end(), REAL(x));
    return x;
}

SEXP int_vector(Protected &keep, const std::vector<int> &v)
{
    SEXP x = keep(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size())));
    std::copy(v.begin(), v.end(), INTEGER(x));
    return x;
}

// A fresh covariate matrix: nothing refers to it yet, so NAMED is 0.
SEXP fresh_covar(Protected &keep)
{
    SEXP x = keep(Rf_allocMatrix(REALSXP, kN, kP));
    for (int j = 0; j < kP; j++)
        for (int i = 0; i < kN; i++)
            REAL(x)[j * kN + i] = covariate(i, j);
    return x;
}

Args make_args(Protected &keep, int scaleflag = 0)
{
    std::vector<double> time(kN), offset(kN), weights(kN);
    std::vector<int> status(kN), strata(kN, 0);
    for (int i = 0; i < kN; i++) {
        time[i] = 1.0 + i / 2;  // tied pairs
        status[i] = i % 3 != 0;
        offset[i] = 0.01 * (i % 4);
        weights[i] = 0.5 + 0.25 * (i % 3);
    }
    Args a;
    a.maxiter = keep(Rf_ScalarInteger(20));
    a.time = real_vector(keep, time);
    a.status = int_vector(keep, status);
    a.covar = fresh_covar(keep);
    a.offset = real_vector(keep, offset);
    a.weights = real_vector(keep, weights);
    a.strata = int_vector(keep, strata);
    a.method = keep(Rf_ScalarInteger(1));
    a.eps = keep(Rf_ScalarReal(1e-9));
    a.toler = keep(Rf_ScalarReal(1e-9));
    a.init = real_vector(keep, std::vector<double>(kP, 0.0));
    a.scaleflag = keep(Rf_ScalarInteger(scaleflag));
    return a;
}

struct Call {
    const Args *args;
    SEXP result;
};

void call_coxfit6(void *data)
{
    Call *c = static_cast<Call *>(data);
    const Args &a = *c->args;
    c->result = coxfit6(a.maxiter, a.time, a.status, a.covar, a.offset, a.weights, a.strata, a.method,
                        a.eps, a.toler, a.init, a.scaleflag);
}

// Runs the fit at R's top level, so that an R error inside it comes back as
// a failure here instead of ending the session. Returns R_NilValue then.
SEXP fit(Protected &keep, const Args &args)
{
    Call c{&args, R_NilValue};
    if (!R_ToplevelExec(call_coxfit6, &c))
        return R_NilValue;
    return keep(c.result);
}

std::vector<unsigned char> bytes_of(SEXP x)
{
    const unsigned char *p = TYPEOF(x) == REALSXP ? reinterpret_cast<unsigned char *>(REAL(x))
                                                  : reinterpret_cast<unsigned char *>(INTEGER(x));
    const size_t size = TYPEOF(x) == REALSXP ? sizeof(double) : sizeof(int);
    return std::vector<unsigned char>(p, p + size * XLENGTH(x));
}

void expect_same_fit(SEXP a, SEXP b)
{
    ASSERT_EQ(TYPEOF(a), VECSXP);
    ASSERT_EQ(TYPEOF(b), VECSXP);
    ASSERT_EQ(XLENGTH(a), 8);
    ASSERT_EQ(XLENGTH(b), 8);
    SEXP names = Rf_getAttrib(a, R_NamesSymbol);
    for (int k = 0; k < 8; k++) {
        const char *name = CHAR(STRING_ELT(names, k));
        SEXP x = VECTOR_ELT(a, k);
        SEXP y = VECTOR_ELT(b, k);
        ASSERT_EQ(TYPEOF(x), TYPEOF(y)) << name;
        EXPECT_EQ(bytes_of(x), bytes_of(y)) << "component " << name << " differs";
    }
}

SEXP component(SEXP fit, const char *name)
{
    SEXP names = Rf_getAttrib(fit, R_NamesSymbol);
    for (int k = 0; k < XLENGTH(fit); k++)
        if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0)
            return VECTOR_ELT(fit, k);
    return R_NilValue;
}

TEST(Coxfit6, UnsharedCovarIsCentredInPlace)
{
    for (int scaleflag : {0, 1}) {
        SCOPED_TRACE("scaleflag " + std::to_string(scaleflag));
        Protected keep;
        Args args = make_args(keep, scaleflag);
        ASSERT_EQ(NAMED(args.covar), 0);
        SEXP result = fit(keep, args);
        ASSERT_NE(result, R_NilValue);
        ASSERT_NE(component(result, "flag"), R_NilValue);
        EXPECT_EQ(INTEGER(component(result, "flag"))[0], kP);
        const double *means = REAL(component(result, "means"));
        const double *w = REAL(args.weights);
        const double *x = REAL(args.covar);
        for (int j = 0; j < kP; j++) {
            double sw = 0.0, swx = 0.0;
            for (int i = 0; i < kN; i++) {
                sw += w[i];
                swx += w[i] * covariate(i, j);
            }
            EXPECT_NEAR(means[j], swx / sw, 1e-14 * std::fabs(swx / sw) + 1e-15) << "mean " << j;
            if (scaleflag == 0) {
                for (int i = 0; i < kN; i++)
                    EXPECT_EQ(x[j * kN + i], covariate(i, j) - means[j]) << "row " << i << ", column " << j;
            } else {
                // Scaled so that the weighted mean absolute value is 1.
                double swa = 0.0;
                for (int i = 0; i < kN; i++)
                    swa += w[i] * std::fabs(covariate(i, j) - means[j]);
                const double factor = sw / swa;
                for (int i = 0; i < kN; i++)
                    EXPECT_NEAR(x[j * kN + i], (covariate(i, j) - means[j]) * factor, 1e-13)
                        << "row " << i << ", column " << j;
            }
        }

        // The fit on the centred matrix is the fit on the original one.
        Protected keep2;
        Args again = make_args(keep2, scaleflag);
        SEXP copy = keep2(Rf_duplicate(again.covar));
        again.covar = copy;
        MARK_NOT_MUTABLE(again.covar);
        SEXP reference = fit(keep2, again);
        ASSERT_NE(reference, R_NilValue);
        expect_same_fit(result, reference);
    }
}

TEST(Coxfit6, SharedCovarAndOtherArgumentsAreLeftUnchanged)
{
    struct Way {
        const char *name;
        void (*share)(SEXP);
    };
    const Way ways[] = {
        {"not mutable", [](SEXP x) { MARK_NOT_MUTABLE(x); }},
        {"bound to a variable", [](SEXP x) { Rf_defineVar(Rf_install(".noralix_covar"), x, R_GlobalEnv); }},
    };
    Protected keep;
    SEXP unshared_fit = fit(keep, make_args(keep));
    ASSERT_NE(unshared_fit, R_NilValue);
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        Protected local;
        Args args = make_args(local);
        way.share(args.covar);
        ASSERT_GT(NAMED(args.covar), 0);
        const SEXP inputs[] = {args.maxiter, args.time, args.status, args.covar, args.offset, args.weights,
                               args.strata, args.method, args.eps, args.toler, args.init, args.scaleflag};
        std::vector<std::vector<unsigned char>> before;
        for (SEXP x : inputs)
            before.push_back(bytes_of(x));
        SEXP result = fit(local, args);
        ASSERT_NE(result, R_NilValue);
        for (size_t k = 0; k < before.size(); k++)
            EXPECT_EQ(bytes_of(inputs[k]), before[k]) << "argument " << k + 1 << " was changed";
        expect_same_fit(result, unshared_fit);
    }
    Rf_defineVar(Rf_install(".noralix_covar"), R_NilValue, R_GlobalEnv);
}

TEST(Coxfit6, LastObservationEndsItsStratumWithoutMark)
{
    // Pairs of strata vectors that differ only in the mark on the last
    // observation; the second is the caller's, which must stay as it was.
    std::vector<int> one(kN, 0), two(kN, 0);
    two[kN / 2 - 1] = 1;
    for (const std::vector<int> &base : {one, two}) {
        SCOPED_TRACE(std::to_string(base[kN / 2 - 1] + 1) + " strata");
        Protected keep;
        Args marked = make_args(keep);
        std::vector<int> with_mark = base;
        with_mark[kN - 1] = 1;
        marked.strata = int_vector(keep, with_mark);
        SEXP reference = fit(keep, marked);
        ASSERT_NE(reference, R_NilValue);

        Args unmarked = make_args(keep);
        unmarked.strata = int_vector(keep, base);
        SEXP result = fit(keep, unmarked);
        ASSERT_NE(result, R_NilValue);
        expect_same_fit(result, reference);
        EXPECT_EQ(std::vector<int>(INTEGER(unmarked.strata), INTEGER(unmarked.strata) + kN), base);
    }
}

// With eps at 1 or above the convergence test would pass for an infinite
// trial log-likelihood; the entry refuses such an eps before anything else.
TEST(Coxfit6, EpsOfOneOrMoreIsRefused)
{
    for (double eps : {1.0, 1.5, 1e300, R_PosInf}) {
        SCOPED_TRACE(eps);
        Protected keep;
        Args args = make_args(keep);
        args.eps = keep(Rf_ScalarReal(eps));
        EXPECT_EQ(fit(keep, args), R_NilValue);
    }
    for (double eps : {0.999, 1e-9, 0.0}) {
        SCOPED_TRACE(eps);
        Protected keep;
        Args args = make_args(keep);
        args.eps = keep(Rf_ScalarReal(eps));
        EXPECT_NE(fit(keep, args), R_NilValue);
    }
}

}
