#pragma once
// The printed pages of the three list reports: which table each reads, in which order, and where
// its header texts and detail fields go (thousandths of an inch).
#include "data/tables.h"
#include "desktop/print_model.h"
#include "reports/reports.h"

#include <QString>

#include <functional>
#include <vector>

namespace qb {

struct ListColumn {
    int x = 0; // within the detail band
    int field = 0;
};

struct ListLayout {
    ReportId id;
    QString name; // "PRN_HELPID": the job, the PDF and the progress window are named after it
    TableId table;
    int key;          // single-field key: the order records are printed in
    int projectKey;   // two-field key, project then item: the same order within one project
    int projectField; // the record's project
    PageFlow::Area header;
    PageFlow::Area detail;
    std::vector<PrintItem> headerTexts; // titles and headings, relative to the header band
    int projectX = 0;                   // PRJ:PROJECTNAME in the header band
    int projectY = 0;
    int detailHeight = 0;
    std::vector<ListColumn> columns;
};

const ListLayout& listLayout(ReportId id);

// The header of a page for a project (blank: "Project:" with nothing after it).
std::vector<PrintItem> headerItems(const ListLayout& layout, const QString& projectName);
// One detail line from a record of the layout's table, values without their trailing spaces.
std::vector<PrintItem> detailItems(const ListLayout& layout, const RecordBuffer& record);

// A page flow for the layout; `projectAtPageStart` is asked for the project's name whenever a page
// begins.
PageFlow listPageFlow(const ListLayout& layout, std::function<QString()> projectAtPageStart);

} // namespace qb
