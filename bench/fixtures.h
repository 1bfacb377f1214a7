#pragma once
// The options of the benches that generate their tables: where the generated files are kept for
// later runs, and whether the largest are left out.
//
//   bench_NAME [--quick] [--dir DIR | DIR]
#include <cstring>
#include <string>

namespace bench {

struct FixtureOptions {
    std::string dir = "/tmp";
    bool quick = false; // without the ten-million-record tables
};

inline FixtureOptions fixtureOptions(int argc, char** argv)
{
    FixtureOptions o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            o.quick = true;
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            o.dir = argv[++i];
        else
            o.dir = argv[i];
    }
    return o;
}

} // namespace bench
