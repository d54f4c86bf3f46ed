#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "export.h"

// No routine is registered: R resolves coxfit6 by name at call time, so the
// symbol must stay exported under exactly that name.
extern "C" NORALIX_EXPORT void R_init_Noralix(DllInfo *dll)
{
    R_registerRoutines(dll, nullptr, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, TRUE);
}
