#pragma once
// The default printer as printing reaches it: Qt's print support is a module of its own
// (module.cpp), loaded with the first print, so that a start loads none of it.
#include <QPagedPaintDevice>
#include <QString>

#include <cstddef>
#include <memory>

namespace qb {

struct PrinterAccess {
    // Of the build that made the module: one of another build is refused.
    int version;
    std::size_t layout;
    // Whether a default printer is installed.
    bool (*hasDefault)();
    // The default printer at its high resolution, the job named `docName`, positions measured from
    // the paper's corner; nullptr when none is installed. `name` is the printer's.
    std::unique_ptr<QPagedPaintDevice> (*openDefault)(const QString& docName, QString& name);
    // Calls off a job begun on it.
    void (*abort)(QPagedPaintDevice& printer);
};

inline constexpr int PrinterAccessVersion = 1;
inline constexpr std::size_t printerAccessLayout()
{
    return sizeof(PrinterAccess) * 1009u + sizeof(QString);
}
// The module's one exported function, `extern "C" const PrinterAccess* quillbox_printer_access()`.
inline constexpr const char* PrinterAccessEntry = "quillbox_printer_access";
using PrinterAccessEntryFunction = const PrinterAccess* (*)();

// The print support, loaded on first use; nullptr when it cannot be, `problem` then saying why.
const PrinterAccess* printerAccess(QString* problem = nullptr);

} // namespace qb
