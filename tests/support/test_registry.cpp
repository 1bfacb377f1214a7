#include "support/test_registry.h"

#include <QTest>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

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

void awaitOtherThreadsGone()
{
    auto threads = [] {
        std::error_code ec;
        long n = 0;
        for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
            ++n;
        return ec ? 1 : n;
    };
    for (int i = 0; i < 5000 && threads() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace qbtest
