/*
 * Bounds x by two comparisons, both false for NaN, which is therefore returned unchanged.
 */
#include "../exact_arith.h"
#include "cox.h"

extern "C" double coxsafe(double x)
{
    if (x < -200.0)
        return -200.0;
    if (x > 22.0)
        return 22.0;
    return x;
}
