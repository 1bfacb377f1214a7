#include "support/test_registry.h"

#include <QTest>

#include <array>
#include <chrono>
#include <csignal>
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

namespace {

using SignalActions = std::array<struct sigaction, NSIG>;

SignalActions signalActions()
{
    SignalActions all{};
    for (int s = 1; s < NSIG; ++s)
        ::sigaction(s, nullptr, &all[static_cast<size_t>(s)]);
    return all;
}

bool sameHandler(const struct sigaction& a, const struct sigaction& b)
{
    return (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO) &&
           ((a.sa_flags & SA_SIGINFO) ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler);
}

// Qt Test puts its crash handler in place for a class's run and leaves it there afterwards; the
// next class takes it for the program's own and hands every crash back to it, over and over, so
// that a failure that ends the program never ends it. After each class, the signals that handler
// holds go back to what the program had.
void restoreAfterClass(const SignalActions& before)
{
    struct sigaction left {};
    ::sigaction(SIGABRT, nullptr, &left);
    if (sameHandler(left, before[SIGABRT]))
        return;
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (::sigaction(s, nullptr, &now) == 0 && sameHandler(now, left))
            ::sigaction(s, &before[static_cast<size_t>(s)], nullptr);
    }
}

} // namespace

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
    const SignalActions before = signalActions();
    for (auto& r : registry()) {
        if (only && std::strcmp(only, r.name) != 0)
            continue;
        auto obj = r.make();
        failed += QTest::qExec(obj.get(), static_cast<int>(args.size()), args.data());
        restoreAfterClass(before);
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
