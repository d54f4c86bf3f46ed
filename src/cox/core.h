// The numerical core of the fit: the data and working storage of one fit,
// the scratch block's layout, and the stages (centring and scaling, the
// risk-set pass, the Newton-Raphson driver). Nothing here includes an R
// header; the entry (coxfit6.cpp) owns every contact with R.
//
// Long jumps. Rf_error and a user interrupt leave a .Call by longjmp, which
// skips C++ destructors. So no object with a non-trivial destructor may be
// alive in a frame that such an exit can cross: the entry, the driver and
// every stage it calls hold only trivially destructible values, and all
// their memory comes from R_alloc or protected R objects, which R reclaims.
// The static_asserts below hold the types that live there to this rule.
#ifndef NORALIX_COX_CORE_H
#define NORALIX_COX_CORE_H

#include <cstddef>
#include <type_traits>

namespace noralix {

// A value of exactly this in the strata vector ends a stratum (the
// observation carrying it is the last of its stratum); any other value
// marks nothing.
constexpr int stratum_end = 1;

// The flag a fit reports when the iteration limit ran out before the
// log-likelihood converged.
constexpr int iteration_limit_flag = 1000;

// The observations of one fit, read only during the passes. covar is the
// working (centred, possibly scaled) copy: covar[j][k] is covariate j of
// observation k.
struct CoxData {
    int n;
    int p;
    const double *time;
    const int *status;
    const double *offset;
    const double *weights;
    const int *strata;
    double **covar;
    int method;  // 0 Breslow, anything else Efron
};

// Working storage of one fit: the scratch block's six pieces and the
// result vectors the stages write in place.
struct CoxWork {
    double *xsum;
    double *newbeta;
    double *evxsum;
    double *scale;
    double **xxsum;
    double **evxxsum;
    double *beta;
    double *means;
    double *u;
    double **imat;
    double *imat_block;  // the p*p contiguous storage under imat
    double *loglik;
    double *sctest;
    int *iter;
    int *flag;
};

// The scratch block of one fit: four p-vectors (xsum, newbeta, evxsum,
// scale) followed by two p-by-p column-major blocks (xxsum, evxxsum).
struct Scratch {
    static size_t doubles(int p)
    {
        const size_t q = static_cast<size_t>(p);
        return 2 * q * (q + 2);
    }
    static double *evxxsum_block(double *block, int p)
    {
        const size_t q = static_cast<size_t>(p);
        return block + 4 * q + q * q;
    }
};

// Points the scratch pieces of work into block (Scratch::doubles(p)
// doubles); xxsum and evxxsum are arrays of p column pointers that this
// fills in.
inline void lay_out_scratch(double *block, int p, double **xxsum, double **evxxsum,
                            CoxWork &work)
{
    const size_t q = static_cast<size_t>(p);
    work.xsum = block;
    work.newbeta = block + q;
    work.evxsum = block + 2 * q;
    work.scale = block + 3 * q;
    for (size_t j = 0; j < q; j++) {
        xxsum[j] = block + 4 * q + j * q;
        evxxsum[j] = block + 4 * q + q * q + j * q;
    }
    work.xxsum = xxsum;
    work.evxxsum = evxxsum;
}

enum class PassKind { first, iteration };

// The lanes the triangle sweeps may use: two always, or the widest the
// processor running the call has (four with AVX2 on x86). Both give the
// same bits; two lets a test run the fallback on any machine.
enum class Lanes { two, widest };

// Called by the driver once before every iteration; may leave by long jump.
typedef void (*InterruptCheck)();

static_assert(std::is_trivially_destructible<CoxData>::value, "CoxData lives across long jumps");
static_assert(std::is_trivially_destructible<CoxWork>::value, "CoxWork lives across long jumps");
static_assert(std::is_trivially_destructible<Scratch>::value, "Scratch lives across long jumps");

// Centres the covariates on their weighted means and, when scaling is on,
// rescales them and divides beta by the same factors.
void centre_covariates(const CoxData &data, CoxWork &work, bool scaling);

// Maps b (beta or newbeta) back to the caller's covariate scale into beta,
// divides u by the scale and rescales imat, making it symmetric.
void undo_scaling(int p, const double *b, CoxWork &work);

// One walk over the observations at coefficients b. u and imat must be
// zero, evxsum and evxxsum zero; returns the log partial likelihood and
// adds the score into u and the information into imat[j][i], j <= i.
double risk_set_pass(const CoxData &data, CoxWork &work, const double *b,
                     PassKind kind, Lanes lanes = Lanes::widest);

// Whether Lanes::widest means four lanes for this call's processor.
bool four_lanes_available();

// Score test, Newton-Raphson iterations and the finishing paths;
// check_interrupt runs at the start of every iteration.
void newton_raphson(const CoxData &data, CoxWork &work, int maxiter, double eps,
                    double toler, InterruptCheck check_interrupt);

namespace detail {

// The walk one observation at a time, under the same contract as
// risk_set_pass; risk_set_pass takes it for models wider than the stack
// storage of the layouts.
double plain_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind);

// The packed walk in four lanes (pass_avx2.cpp), for models of up to 64
// covariates; only on x86 processors with AVX2.
double four_lane_pass(const CoxData &data, CoxWork &work, const double *b, PassKind kind);

}

}

#endif
