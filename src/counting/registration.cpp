#include "counting.h"

#include <R_ext/Rdynload.h>

// Reached only through the symbol objects R makes for these entries, so no
// routine of this library can be found by name.
static const R_CallMethodDef call_entries[] = {
    {"interval_fit", reinterpret_cast<DL_FUNC>(&interval_fit), 15},
    {"interval_risk_sets", reinterpret_cast<DL_FUNC>(&interval_risk_sets), 12},
    {"interval_concordance", reinterpret_cast<DL_FUNC>(&interval_concordance), 5},
    {nullptr, nullptr, 0}};

extern "C" NORALIX_COUNTING_ENTRY void R_init_NoralixCounting(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, call_entries, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
