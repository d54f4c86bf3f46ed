// libFuzzer harness over the .Call boundary of the companion library: every
// routine it registers, called with arguments built from the input bytes
// (each argument of any type R passes, of a fitting or a wrong length,
// with NaN, infinities, NA and extreme values mixed in, or shaped to pass
// the checks: ascending times, intervals with start below stop, row orders
// counted from 1 or from 0,
// strata marks, small covariate matrices).
//
// R runs embedded. The library's own R_init_ entry registers the routines
// in the embedding's table, so a routine added to the library is fuzzed
// without touching this file, and each call goes through .Call as from R,
// inside R's top-level context: an argument error is an R error, which
// ends the call and is counted, never a crash. AddressSanitizer and
// UndefinedBehaviorSanitizer watch everything the library does in between.
//
// R_alloc hands out memory from R's own pages, where AddressSanitizer sees
// no bounds. tools/fuzz-counting.sh therefore compiles the library with
// R_alloc renamed to fuzz_alloc below: each block is a heap block of exactly
// the size asked for, freed after the call as R would free it, so a read or
// write outside it is reported. The vectors the routines return are R's;
// R collects them, so leak detection is off.
#define CSTACK_DEFNS
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" void R_init_NoralixCounting(DllInfo *dll);

namespace {

constexpr int most_blocks = 4096;
void *blocks[most_blocks];
int block_count = 0;

void free_blocks()
{
    for (int b = 0; b < block_count; b++)
        std::free(blocks[b]);
    block_count = 0;
}

}

extern "C" char *fuzz_alloc(size_t count, int size)
{
    if (block_count == most_blocks) {
        std::fprintf(stderr, "counting_fuzz: more than %d R_alloc blocks in one call\n",
                     most_blocks);
        std::abort();
    }
    void *p = std::malloc(count * static_cast<size_t>(size) + (count == 0));
    if (p == nullptr)
        Rf_error("fuzz_alloc: out of memory");
    blocks[block_count++] = p;
    return static_cast<char *>(p);
}

namespace {

constexpr int most_rows = 24;
constexpr int most_columns = 4;

class InputBytes {
public:
    InputBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte()
    {
        return pos_ < size_ ? data_[pos_++] : 0;
    }
    // Small whole numbers make ties; the rest are the values that break
    // arithmetic or a check.
    double value()
    {
        const uint8_t s = byte();
        if (s < 160)
            return static_cast<double>(static_cast<int>(s % 20) - 4) / 2.0;
        switch (s % 10) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return NA_REAL;
        case 2: return std::numeric_limits<double>::infinity();
        case 3: return -std::numeric_limits<double>::infinity();
        case 4: return 1e300;
        case 5: return -1e300;
        case 6: return 1e-310;
        case 7: return 700.0;
        case 8: return -0.0;
        default: return static_cast<double>(byte()) * 37.0;
        }
    }
    // The largest int only where 'huge' allows it: as an iteration limit
    // it would make a fit that never meets its tolerance run for hours,
    // which is what its caller asked for, not a fault.
    int integer(bool huge = false)
    {
        const uint8_t s = byte();
        if (s < 200)
            return static_cast<int>(s % 8) - 1;
        switch (s % 4) {
        case 0: return NA_INTEGER;
        case 1: return huge ? INT32_MAX : 1000;
        case 2: return -1000000;
        default: return static_cast<int>(byte());
        }
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// One argument, in one of the shapes a caller might pass, chosen by 'shape';
// its values come from 'in'.
SEXP make_argument(uint8_t shape, InputBytes &in, int n, int p)
{
    const uint8_t kind = shape % 21;
    const int wrong = n + static_cast<int>(shape / 21 % 3) - 1;  // n - 1, n or n + 1
    SEXP v = R_NilValue;
    switch (kind) {
    case 0:
        return R_NilValue;
    case 1:
        v = Rf_allocVector(REALSXP, n);
        for (int i = 0; i < n; i++)
            REAL(v)[i] = in.value();
        return v;
    case 2:
        // ascending times, ties allowed
    case 3: {
        // the same, one below: with case 2 an interval (start, stop]
        v = Rf_allocVector(REALSXP, n);
        double t = 0.0;
        for (int i = 0; i < n; i++) {
            t += static_cast<double>(in.byte() % 3);
            REAL(v)[i] = kind == 2 ? t + 1.0 : t;
        }
        return v;
    }
    case 4:
        // statuses
        v = Rf_allocVector(INTSXP, n);
        for (int i = 0; i < n; i++)
            INTEGER(v)[i] = in.byte() % 3 == 0 ? 0 : 1;
        return v;
    case 5:
        // 1 to n, the order of rows already in order
        v = Rf_allocVector(INTSXP, n);
        for (int i = 0; i < n; i++)
            INTEGER(v)[i] = i + 1;
        return v;
    case 6: {
        // a permutation of 1 to n
        v = Rf_allocVector(INTSXP, n);
        int *o = INTEGER(v);
        for (int i = 0; i < n; i++)
            o[i] = i + 1;
        for (int i = n - 1; i > 0; i--) {
            const int j = in.byte() % (i + 1);
            const int t = o[i];
            o[i] = o[j];
            o[j] = t;
        }
        return v;
    }
    case 7:
        v = Rf_allocVector(INTSXP, n);
        for (int i = 0; i < n; i++)
            INTEGER(v)[i] = in.integer(n > 1);
        return v;
    case 8:
        // strata marks: 1 on the last row of a stratum
        v = Rf_allocVector(INTSXP, n);
        for (int i = 0; i < n; i++)
            INTEGER(v)[i] = i == n - 1 || in.byte() % 5 == 0 ? 1 : 0;
        return v;
    case 9:
    case 10: {
        // an n x p covariate matrix
        v = Rf_allocMatrix(REALSXP, n, p);
        for (R_xlen_t i = 0; i < static_cast<R_xlen_t>(n) * p; i++)
            REAL(v)[i] = kind == 9 ? static_cast<double>(in.byte() % 7) - 3.0 : in.value();
        return v;
    }
    case 11:
        v = Rf_allocVector(REALSXP, p);
        for (int i = 0; i < p; i++)
            REAL(v)[i] = in.value();
        return v;
    case 12:
        v = Rf_allocVector(REALSXP, 1);
        REAL(v)[0] = in.value();
        return v;
    case 13:
        v = Rf_allocVector(INTSXP, 1);
        INTEGER(v)[0] = in.integer();
        return v;
    case 14:
        v = Rf_allocVector(REALSXP, 1);
        REAL(v)[0] = static_cast<double>(in.byte() % 4) * 1e-9;
        return v;
    case 15:
        v = Rf_allocVector(LGLSXP, 1);
        LOGICAL(v)[0] = in.byte() % 3 == 2 ? NA_LOGICAL : in.byte() % 2;
        return v;
    case 16:
        return Rf_allocVector(in.byte() % 2 ? REALSXP : INTSXP, 0);
    case 17:
        v = Rf_allocVector(in.byte() % 2 ? REALSXP : INTSXP, wrong < 0 ? 0 : wrong);
        if (TYPEOF(v) == REALSXP)
            for (R_xlen_t i = 0; i < XLENGTH(v); i++)
                REAL(v)[i] = in.value();
        else
            for (R_xlen_t i = 0; i < XLENGTH(v); i++)
                INTEGER(v)[i] = in.integer();
        return v;
    case 18:
        // ranks of a predictor within one range, and the range matrix
        v = Rf_allocMatrix(INTSXP, n, 2);
        for (int i = 0; i < n; i++) {
            INTEGER(v)[i] = 1;
            INTEGER(v)[n + i] = n;
        }
        return v;
    case 19:
        // 0 to n - 1, rows in order counted from 0
        v = Rf_allocVector(INTSXP, n);
        for (int i = 0; i < n; i++)
            INTEGER(v)[i] = i;
        return v;
    default:
        return Rf_mkString("x");
    }
}

SEXP routines = R_NilValue;  // list of the registered .Call routines
SEXP call_symbol = R_NilValue;

// Calls made and calls that got past every check, per routine: printed at
// exit, they show that the inputs reach the work behind the checks.
constexpr int most_routines = 64;
bool report_each = false;
long calls[most_routines];
long returned[most_routines];

void print_counts()
{
    for (int r = 0; r < Rf_length(routines) && r < most_routines; r++) {
        SEXP name = VECTOR_ELT(VECTOR_ELT(routines, r), 0);
        std::fprintf(stderr, "counting_fuzz: %s: %ld calls, %ld returned a value\n",
                     CHAR(STRING_ELT(name, 0)), calls[r], returned[r]);
    }
}

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("R_HOME", NORALIX_R_HOME, 1);
    char arg0[] = "R";
    char vanilla[] = "--vanilla";
    char silent[] = "--silent";
    char nosave[] = "--no-save";
    char *r_argv[] = {arg0, vanilla, silent, nosave};
    R_SignalHandlers = 0;
    Rf_initEmbeddedR(4, r_argv);
    // The sanitizers grow the frames; R's own stack limit would end deep
    // calls with an error that is not the library's.
    R_CStackLimit = static_cast<uintptr_t>(-1);
    R_init_NoralixCounting(R_getEmbeddingDllInfo());

    routines = R_ParseEvalString(
        "{ options(show.error.messages = FALSE, warn = -1);"
        "  unname(getDLLRegisteredRoutines('(embedding)')$.Call) }",
        R_GlobalEnv);
    R_PreserveObject(routines);
    call_symbol = Rf_install(".Call");
    if (Rf_length(routines) == 0) {
        std::fprintf(stderr, "counting_fuzz: no routines registered by the companion\n");
        std::exit(1);
    }
    if (Rf_length(routines) > most_routines) {
        std::fprintf(stderr, "counting_fuzz: more than %d routines\n", most_routines);
        std::exit(1);
    }
    std::fprintf(stderr, "counting_fuzz: %d routines\n", Rf_length(routines));
    std::atexit(print_counts);
    report_each = std::getenv("NORALIX_FUZZ_REPORT") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InputBytes in(data, size);
    const int which = in.byte() % Rf_length(routines);
    SEXP info = VECTOR_ELT(routines, which);
    const int params = Rf_asInteger(VECTOR_ELT(info, 3));
    const int n = 1 + in.byte() % most_rows;
    const int p = in.byte() % (most_columns + 1);

    SEXP call = Rf_allocVector(LANGSXP, params + 2);
    Rf_protect(call);
    SETCAR(call, call_symbol);
    SEXP slot = CDR(call);
    SETCAR(slot, info);
    slot = CDR(slot);
    // The shapes of all arguments come first, their values after them, so
    // that a mutation of the number of rows keeps the shapes that let a
    // call through the checks.
    uint8_t shapes[64];
    for (int a = 0; a < params && a < 64; a++)
        shapes[a] = in.byte();
    for (int a = 0; a < params; a++, slot = CDR(slot))
        SETCAR(slot, make_argument(a < 64 ? shapes[a] : 0, in, n, p));
    int error = 0;
    R_tryEvalSilent(call, R_GlobalEnv, &error);
    free_blocks();
    calls[which]++;
    if (!error)
        returned[which]++;
    // Picking seeds: which routine each input called and whether it got
    // past the checks, one line per input.
    if (report_each)
        std::fprintf(stderr, "counting_fuzz: input %s %s\n",
                     CHAR(STRING_ELT(VECTOR_ELT(info, 0), 0)), error ? "error" : "returned");
    Rf_unprotect(1);
    return 0;
}
