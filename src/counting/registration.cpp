#include "counting.h"

#include <R_ext/Rdynload.h>

// Reached only through the symbol objects R makes for these entries, so no
// routine of this library can be found by name.
static const R_CallMethodDef call_entries[] = {
    {"interval_fit", reinterpret_cast<DL_FUNC>(&interval_fit), 15},
    {"interval_risk_sets", reinterpret_cast<DL_FUNC>(&interval_risk_sets), 12},
    {"interval_concordance", reinterpret_cast<DL_FUNC>(&interval_concordance), 6},
    {"schoenfeld_pass", reinterpret_cast<DL_FUNC>(&schoenfeld_pass), 13},
    {"row_order", reinterpret_cast<DL_FUNC>(&row_order), 2},
    {"gathered_rows", reinterpret_cast<DL_FUNC>(&gathered_rows), 3},
    {"covariate_extremes", reinterpret_cast<DL_FUNC>(&covariate_extremes), 1},
    {"permuted", reinterpret_cast<DL_FUNC>(&permuted), 2},
    {"constant_vector", reinterpret_cast<DL_FUNC>(&constant_vector), 2},
    {nullptr, nullptr, 0}};

extern "C" NORALIX_COUNTING_ENTRY void R_init_NoralixCounting(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, call_entries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
