/*
 * Runs the registered test classes one after another under a single application object, narrowed
 * to one class by -class.
 */
#include "support/test_registry.h"
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QTest>

#include <cstring>

namespace qbtest {
std::vector<Registered>& registry()
{
    // Built on the first call, so registrars running during static initialisation find it whatever
    // the order of the files.
    static std::vector<Registered> r;
    return r;
}
} // namespace qbtest

// Usage: tst_x [-class Name] [Qt Test options...]
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qb::setDefaultDialogs(&qb::qtDialogs());
    const char* only = nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-class") == 0 && i + 1 < argc) {
            // Skips the name as well, so that neither word reaches Qt Test's own option parser.
            only = argv[++i];
            continue;
        }
        args.push_back(argv[i]);
    }
    int failed = 0;
    for (auto& r : qbtest::registry()) {
        if (only && std::strcmp(only, r.name) != 0)
            continue;
        auto obj = r.make();
        failed += QTest::qExec(obj.get(), static_cast<int>(args.size()), args.data());
    }
    // The sum is not returned itself: an exit status keeps 8 bits, so 256 failures would read as
    // 0.
    return failed == 0 ? 0 : 1;
}
