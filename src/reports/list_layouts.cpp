/*
 * Supplies the fixed page descriptions of the three list reports and turns project names and
 * records into positioned print items. listLayout() hands out one shared layout per report, made
 * by makeLayout() on first use. A run gives that layout to listPageFlow(), which calls
 * headerItems() for page headers, and passes each record through detailItems() to get the contents
 * of a band. The font functions are shared by measuring and printing, so computed positions match
 * the text that is drawn.
 */
#include "reports/list_layouts.h"
#include "store/text_qstring.h"

#include <algorithm>

namespace qb {

namespace {

FontSpec arial(int points, bool bold = false, bool underline = false)
{
    FontSpec f;
    f.face = QStringLiteral("Arial");
    f.points = points;
    f.bold = bold;
    f.underline = underline;
    return f;
}

const FontSpec& titleFont()
{
    static const FontSpec f = arial(14, true, true);
    return f;
}
const FontSpec& projectFont()
{
    static const FontSpec f = arial(12, true);
    return f;
}
const FontSpec& headingFont()
{
    static const FontSpec f = arial(10, true, true);
    return f;
}
const FontSpec& detailFont()
{
    static const FontSpec f = arial(10);
    return f;
}

// Where the project's name goes: at its place in the layout, but never touching "Project:" (at
// 625 it would: the label in Arial 12 bold is about 622 wide).
int projectNameX(int layoutX)
{
    const int labelEnd = textWidth(projectFont(), QStringLiteral("Project:"));
    // With a label 622 wide and, say, a space of 39, the name cannot start before 661: a layout
    // position of 625 moves to 661, while 729 stays as it is.
    return std::max(layoutX, labelEnd + textWidth(projectFont(), QStringLiteral(" ")));
}

// The first header text must remain the title, because ReportRun takes the print job's title from
// the front of the list. The single-field key, the two-field project key and the project field
// must all belong to the layout's table.
ListLayout makeLayout(ReportId id)
{
    const PageFlow::Area detail{1000, 2000, 6000, 7000};
    switch (id) {
    case ReportId::PrnFiles:
        return ListLayout{id,
                          QStringLiteral("PRNFILES"),
                          TableId::Ctext,
                          TEX::TEXTKEY,
                          TEX::TEXTPROJECTKEY,
                          TEX::PROJECTNAME,
                          {1000, 1000, 6000, 1000},
                          detail,
                          {{0, 104, QStringLiteral("Code and Text Files"), titleFont()},
                           {0, 417, QStringLiteral("Project:"), projectFont()},
                           {0, 729, QStringLiteral("Code or Text File:"), headingFont()}},
                          projectNameX(625),
                          417,
                          188,
                          {{0, TEX::TEXTFILE}}};
    case ReportId::PrnIcons:
        return ListLayout{id,
                          QStringLiteral("PRN_ICONS"),
                          TableId::Icons,
                          ICO::ICONKEY,
                          ICO::ICONPROJECTKEY,
                          ICO::PROJECTNAME,
                          {1000, 1000, 6000, 1000},
                          detail,
                          {{0, 104, QStringLiteral("Icon List"), titleFont()},
                           {0, 417, QStringLiteral("Project:"), projectFont()},
                           {0, 729, QStringLiteral("Icon Files:"), headingFont()}},
                          projectNameX(729),
                          417,
                          208,
                          {{0, ICO::ICONS}}};
    // Leaves the switch for the shared return below, so a value outside the enumeration would also
    // get the help-ID layout. There, the second heading and the second column both use 1875 and
    // have to be moved together.
    case ReportId::PrnHelpId: break;
    }
    // The help-ID detail is one line of its font: the font's line spacing, measured at 1000 dpi.
    return ListLayout{id,
                      QStringLiteral("PRN_HELPID"),
                      TableId::Helpids,
                      HEL::HELPKEY,
                      HEL::HELPPROJECTKEY,
                      HEL::PROJECTNAME,
                      {1000, 1000, 6000, 833},
                      detail,
                      {{0, 0, QStringLiteral("Help Ids"), titleFont()},
                       {0, 313, QStringLiteral("Project:"), projectFont()},
                       {0, 625, QStringLiteral("Help ID:"), headingFont()},
                       {1875, 625, QStringLiteral("Procedure or Control:"), headingFont()}},
                      projectNameX(729),
                      313,
                      lineHeight(detailFont()),
                      {{0, HEL::HELPIDS}, {1875, HEL::PROCEDURENAME}}};
}

} // namespace

// All three layouts are built on the first call, whichever is requested, and live until the
// program ends. Callers may therefore keep the reference, as the page flow does.
const ListLayout& listLayout(ReportId id)
{
    static const ListLayout files = makeLayout(ReportId::PrnFiles);
    static const ListLayout icons = makeLayout(ReportId::PrnIcons);
    static const ListLayout helpIds = makeLayout(ReportId::PrnHelpId);
    switch (id) {
    case ReportId::PrnFiles: return files;
    case ReportId::PrnIcons: return icons;
    case ReportId::PrnHelpId: break;
    }
    return helpIds;
}

std::vector<PrintItem> headerItems(const ListLayout& layout, const QString& projectName)
{
    // A copy, so adding the project's name leaves the shared layout unchanged for the next page.
    std::vector<PrintItem> items = layout.headerTexts;
    if (!projectName.isEmpty())
        items.push_back({layout.projectX, layout.projectY, projectName, projectFont()});
    return items;
}

std::vector<PrintItem> detailItems(const ListLayout& layout, const RecordBuffer& record)
{
    std::vector<PrintItem> items;
    items.reserve(layout.columns.size());
    for (const ListColumn& c : layout.columns) {
        // at() throws if the record has fewer fields than the column expects. A blank value adds
        // no item, yet the band keeps its height because the caller passes detailHeight
        // separately; a record of blanks prints as an empty line.
        const QString value = trimmedQ(record.fields.at(static_cast<size_t>(c.field)));
        if (!value.isEmpty())
            items.push_back({c.x, 0, value, detailFont()});
    }
    return items;
}

// The layout is captured by reference and must outlive the returned flow, which holds for those
// from listLayout(). The project's name is requested anew for each header, so the callback has to
// answer for the record about to be printed.
PageFlow listPageFlow(const ListLayout& layout, std::function<QString()> projectAtPageStart)
{
    return PageFlow(layout.header, layout.detail,
                    [&layout, project = std::move(projectAtPageStart)] { return headerItems(layout, project()); });
}

} // namespace qb
