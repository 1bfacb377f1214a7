// Qt's print support as a module of its own (desktop/printer_access.h), loaded with the first print.
#include "desktop/printer_access.h"

#include <QPrinter>
#include <QPrinterInfo>

namespace {

bool hasDefault()
{
    return !QPrinterInfo::defaultPrinter().isNull();
}

std::unique_ptr<QPagedPaintDevice> openDefault(const QString& docName, QString& name)
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    name = info.printerName();
    if (info.isNull())
        return nullptr;
    auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    printer->setDocName(docName);
    printer->setFullPage(true); // positions are measured from the paper's corner
    return printer;
}

void abort(QPagedPaintDevice& printer)
{
    static_cast<QPrinter&>(printer).abort();
}

const qb::PrinterAccess printers{qb::PrinterAccessVersion, qb::printerAccessLayout(), hasDefault, openDefault, abort};

} // namespace

extern "C" __attribute__((visibility("default"))) const qb::PrinterAccess* quillbox_printer_access()
{
    return &printers;
}
