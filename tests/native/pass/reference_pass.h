#ifndef NORALIX_TEST_REFERENCE_PASS_H
#define NORALIX_TEST_REFERENCE_PASS_H

#include "cox/cox.h"

namespace reference {

// Same contract as noralix::risk_set_pass.
double risk_set_pass(const noralix::CoxData &data, noralix::CoxWork &work,
                     const double *b, noralix::PassKind kind);

}

#endif
