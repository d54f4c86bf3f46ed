// The shared library must show exactly eight functions under their plain
// names: R finds coxfit6 by name, and native callers link the kernel by
// name. Everything else stays hidden.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct Symbol {
    char type;
    std::string name;
};

std::vector<Symbol> defined_dynamic_symbols(const char *library = NORALIX_SHARED_LIBRARY)
{
    const std::string text =
        support::command_output(std::string(NORALIX_NM) + " -D --defined-only " + library + " 2>&1");
    std::vector<Symbol> symbols;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "<address> <type> <name>"
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type.size() == 1)
            symbols.push_back({type[0], name});
    }
    return symbols;
}

TEST(Exports, ExactlyTheEightFunctions)
{
    const std::vector<Symbol> symbols = defined_dynamic_symbols();
    ASSERT_FALSE(symbols.empty()) << "nm found nothing in " << NORALIX_SHARED_LIBRARY;
    std::set<std::string> functions;
    std::set<std::string> others;
    for (const Symbol &s : symbols) {
        if (s.type == 'T' || s.type == 'W' || s.type == 'i')
            functions.insert(s.name);
        else
            others.insert(std::string(1, s.type) + " " + s.name);
    }
    const std::set<std::string> expected = {"R_init_Noralix", "chinv2", "cholesky2", "chsolve2",
                                            "coxfit6", "coxsafe", "dmatrix", "imatrix"};
    EXPECT_EQ(functions, expected);
    EXPECT_TRUE(others.empty()) << "data or other symbols exported: " << testing::PrintToString(others);
}

// The companion compiles the kernel in as well, hidden: it shows its entry
// point and nothing else, so the kernel has one exporter.
TEST(Exports, CompanionOnlyItsEntry)
{
    const std::vector<Symbol> symbols = defined_dynamic_symbols(NORALIX_COUNTING_LIBRARY);
    ASSERT_FALSE(symbols.empty()) << "nm found nothing in " << NORALIX_COUNTING_LIBRARY;
    std::set<std::string> names;
    for (const Symbol &s : symbols)
        names.insert(std::string(1, s.type) + " " + s.name);
    EXPECT_EQ(names, std::set<std::string>({"T R_init_NoralixCounting"}));
}

}
