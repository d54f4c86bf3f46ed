// GoogleTest main for programs whose code calls into R: R_alloc needs a
// running R, and coxfit6 builds R objects. R is started once, embedded,
// before the tests and ended after them.
#include <gtest/gtest.h>

#include <cstdlib>

#include <Rembedded.h>
#include <Rinterface.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Test discovery only lists names; it needs no R.
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    setenv("R_HOME", NORALIX_R_HOME, 1);
    char arg0[] = "R";
    char vanilla[] = "--vanilla";
    char silent[] = "--silent";
    char nosave[] = "--no-save";
    char *r_argv[] = {arg0, vanilla, silent, nosave};
    // R installs its own signal handlers, which would hide a crash inside a
    // test behind R's prompt for a decision.
    R_SignalHandlers = 0;
    Rf_initEmbeddedR(4, r_argv);

    const int status = RUN_ALL_TESTS();
    Rf_endEmbeddedR(0);
    return status;
}
