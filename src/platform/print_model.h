#pragma once
// Printed pages as data: text items placed in thousandths of an inch from the paper's top left
// corner, drawn with QPainter on the default printer, or into a PDF when there is no printer.
#include "platform/window_spec.h"

#include <QString>

#include <vector>

namespace qb {

struct PrintItem {
    int x = 0; // thousandths of an inch
    int y = 0;
    QString text;
    FontSpec font;
};

struct PrintPage {
    std::vector<PrintItem> items;
};

struct PrintDocument {
    QString name; // report name, used for the job and the PDF file name
    std::vector<PrintPage> pages;
};

struct PrintOutcome {
    bool ok = false;
    QString pdfPath; // set when written to a PDF instead of a printer
    QString error;
};

// Print on the default printer; with none installed, write <name>-<time>.pdf into the working
// directory. An empty document prints nothing and succeeds.
PrintOutcome printDocument(const PrintDocument& doc);

// Where printing goes: tests send it to a PDF of their choosing.
void setPrintPdfOverride(const QString& pdfPath); // empty: default printer or PDF in cwd

} // namespace qb
