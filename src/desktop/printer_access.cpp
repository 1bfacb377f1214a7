#include "desktop/printer_access.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace qb {

namespace {

struct Loaded {
    const PrinterAccess* access = nullptr;
    QString problem;
};

// The module of this build, by a path no input can change: the one built with a program that runs
// in the build tree; else the one installed beside the program.
QString modulePath()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.isEmpty())
        return {};
    if (program.startsWith(QStringLiteral(QUILLBOX_BUILD_TREE "/")))
        return QStringLiteral(QUILLBOX_PRINTING_MODULE_BUILT);
    return QDir::cleanPath(QFileInfo(program).path() + QStringLiteral("/" QUILLBOX_PRINTING_MODULE_FROM_BIN));
}

Loaded load()
{
    Loaded out;
    const QString path = modulePath();
    if (path.isEmpty()) {
        out.problem = QStringLiteral("Printing cannot be found: the program cannot tell where it is installed.");
        return out;
    }
    // Loaded for good: the printers it makes live as long as their jobs.
    QLibrary module(path);
    const auto entry = reinterpret_cast<PrinterAccessEntryFunction>(module.resolve(PrinterAccessEntry));
    const PrinterAccess* access = entry ? entry() : nullptr;
    if (!entry)
        out.problem = QStringLiteral("Printing cannot be loaded: %1.").arg(module.errorString());
    else if (!access || access->version != PrinterAccessVersion || access->layout != printerAccessLayout())
        out.problem = QStringLiteral("%1 is not the printing of this build of the program.").arg(path);
    else
        out.access = access;
    return out;
}

} // namespace

const PrinterAccess* printerAccess(QString* problem)
{
    static const Loaded once = load();
    if (problem)
        *problem = once.problem;
    return once.access;
}

} // namespace qb
