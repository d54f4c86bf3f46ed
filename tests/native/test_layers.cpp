// The layers of the source tree, read from the files themselves: the
// numerical core in src/cox/ (everything there but the R-facing entry)
// reaches no R header through any chain of includes, and the benchmarks
// use nothing from the tests.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string root = NORALIX_SOURCE_DIR;

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir((root + "/" + dir).c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            out.push_back(name);
    }
    closedir(d);
    return out;
}

std::string read(const std::string &path)
{
    std::ifstream in(root + "/" + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Follows the quoted includes of path (relative to src/) and returns the
// first chain that ends in an R header, or "".
std::string r_header_chain(const std::string &path, std::set<std::string> &seen)
{
    if (!seen.insert(path).second)
        return "";
    const std::string text = read("src/" + path);
    const std::regex include("#include\\s*([<\"])([^>\"]+)[>\"]");
    const std::string dir = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
        const std::string target = (*it)[2];
        if ((*it)[1] == "<") {
            if (target.compare(0, 1, "R") == 0)
                return path + " -> <" + target + ">";
            continue;
        }
        std::string next = dir + target;
        // Fold "a/../b" into "b".
        const std::regex up("[^/]+/\\.\\./");
        while (std::regex_search(next, up))
            next = std::regex_replace(next, up, "", std::regex_constants::format_first_only);
        const std::string chain = r_header_chain(next, seen);
        if (!chain.empty())
            return path + " -> " + chain;
    }
    return "";
}

TEST(Layers, NumericalCoreIncludesNoRHeader)
{
    const std::set<std::string> entry = {"coxfit6.cpp", "check_args.cpp", "cox.h", "coxsafe.cpp"};
    int core = 0;
    for (const std::string &name : files_in("src/cox")) {
        if (entry.count(name))
            continue;
        core++;
        std::set<std::string> seen;
        EXPECT_EQ(r_header_chain("cox/" + name, seen), "") << name;
    }
    // The scan must have found the core files to check.
    EXPECT_GE(core, 6);
    for (const char *name : {"scaling.cpp", "newton_raphson.cpp", "risk_set_pass.cpp",
                             "walk.h", "pass_layouts.h", "pass_plain.cpp"})
        EXPECT_NE(read(std::string("src/cox/") + name), "") << name;
}

TEST(Layers, BenchmarksUseNothingFromTheTests)
{
    for (const std::string &name : files_in("bench")) {
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)
            continue;
        const std::string text = read("bench/" + name);
        EXPECT_EQ(text.find("tests/"), std::string::npos) << "bench/" << name;
    }
}

}
