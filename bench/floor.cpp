#include "exact_arith.h"
#include "floor_walk.h"

namespace bench {

FloorInput stage(const noralix::CoxData &data)
{
    FloorInput in;
    in.n = data.n;
    in.p = data.p;
    in.stride = data.p + 4;
    in.time = data.time;
    in.status = data.status;
    in.covar = data.covar;
    in.staged.assign(static_cast<size_t>(in.n) * in.stride, 0.0);
    for (int k = 0; k < in.n; k++)
        for (int j = 0; j < in.p; j++)
            in.staged[static_cast<size_t>(k) * in.stride + j] = data.covar[j][k];
    in.rows = in.staged.data();
    in.eta.assign(in.n, 0.0);
    in.risk.assign(in.n, 0.0);
    return in;
}

double floor_two(const FloorInput &in, const double *b, bool efron, FloorResult &out)
{
    Floor<2> f(in);
    return f.pass(b, efron, out);
}

bool four_lane_floor_available()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}
