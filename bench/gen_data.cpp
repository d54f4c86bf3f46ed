// gen_data N P K SEED FILE: writes one benchmark data set (see survdata.h).
#include "survdata.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: gen_data N P K SEED FILE\n");
        return 2;
    }
    try {
        const bench::SurvData d = bench::generate(std::atoi(argv[1]), std::atoi(argv[2]),
                                                  std::atoi(argv[3]),
                                                  std::strtoull(argv[4], nullptr, 10));
        bench::write_file(d, argv[5]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gen_data: %s\n", e.what());
        return 1;
    }
    return 0;
}
