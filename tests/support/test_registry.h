#pragma once
// Several Qt Test classes in one program per library: each file registers its class with
// QB_TEST(ClassName), and the shared main runs them all (or the one named by -class Name).
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace qbtest {

struct Registered {
    const char* name;
    std::function<std::unique_ptr<QObject>()> make;
};
std::vector<Registered>& registry();
// Runs every registered class (or the one named by -class Name); 0 when all passed.
int runRegistered(int argc, char** argv);
// Once the application object is gone: waits (a few seconds at most) until this process has no
// thread left but the main one. Threads still ending when the program returns can make the leak
// checker's own tracer fail at exit, a failure no test made.
void awaitOtherThreadsGone();

struct Registrar {
    Registrar(const char* name, std::function<std::unique_ptr<QObject>()> make)
    {
        registry().push_back({name, std::move(make)});
    }
};

} // namespace qbtest

#define QB_TEST(Class)                                                                                                 \
    static ::qbtest::Registrar qb_registrar_##Class(#Class, [] { return std::unique_ptr<QObject>(new Class); });
