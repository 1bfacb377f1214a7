#include "support/test_registry.h"

#include <QTest>

#include <cstring>

namespace qbtest {

std::vector<Registered>& registry()
{
    static std::vector<Registered> r;
    return r;
}

// Usage: tst_x [-class Name] [Qt Test options...]
int runRegistered(int argc, char** argv)
{
    const char* only = nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-class") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        args.push_back(argv[i]);
    }
    int failed = 0;
    for (auto& r : registry()) {
        if (only && std::strcmp(only, r.name) != 0)
            continue;
        auto obj = r.make();
        failed += QTest::qExec(obj.get(), static_cast<int>(args.size()), args.data());
    }
    return failed == 0 ? 0 : 1;
}

} // namespace qbtest
