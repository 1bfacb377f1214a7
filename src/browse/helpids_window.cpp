/*
 * Describes the help ID browse as data: a project list above a list of the help IDs filed under
 * the highlighted project. One function lays out the controls, the other binds lists, forms,
 * report and buttons to them. The two meet only through literal control numbers, so renumbering a
 * control means changing both.
 */
#include "browse/helpids_window.h"

#include "browse/browse_params.h"

namespace qb {

namespace {

WindowSpec helpIdsWindow()
{
    using namespace layout;
    WindowSpec w;
    w.name = QStringLiteral("HELPIDS$BROWSEWINDOW");
    w.title = QStringLiteral("Help ID List");
    w.helpKeyword = w.title; // its section of the help
    w.w = 185;
    w.h = 132;

    const FontSpec listFont = font("Arial", 8);
    // Each of these keys serves two buttons, a visible one for help IDs (4 to 6) and a hidden one
    // for projects (10 to 12).
    const QKeySequence insert(Qt::Key_Insert), change(Qt::CTRL | Qt::Key_Return), erase(Qt::Key_Delete);
    const bool hidden = true;
    w.controls = {
        list(1, 2, 1, 90, 36, "projects", listFont, Navy),
        text(2, ControlKind::Display, 95, 1, {}, font("MS Sans Serif", 10), Navy),
        list(3, 2, 39, 178, 69, "help IDs", listFont, Green),
        button(4, 3, 110, 18, 18, "&Insert", "ADD.ICO", insert),
        button(5, 20, 110, 18, 18, "&Change", "EDIT.ICO", change),
        button(6, 38, 110, 18, 18, "&Delete", "TRASH.ICO", erase),
        button(7, 56, 110, 18, 18, "Print", "PRINT.ICO", QKeySequence(Qt::CTRL | Qt::Key_P)),
        button(8, 73, 110, 18, 18, "Close", "EXIT.ICO", QKeySequence(Qt::Key_Escape)),
        image(9, 96, 18, "HELPID.ICO"),
        button(10, 120, 21, 14, 14, "&Insert", "ADD.ICO", insert, hidden),
        button(11, 135, 21, 15, 15, "&Change", "EDIT.ICO", change, hidden),
        button(12, 150, 21, 15, 15, "&Delete", "TRASH.ICO", erase, hidden),
        button(13, 165, 21, 15, 15, "&Select", "SELECT.ICO", QKeySequence(Qt::Key_Return), hidden),
    };
    return w;
}

} // namespace

BrowseSpec helpIdsSpec()
{
    BrowseSpec s;
    s.window = helpIdsWindow();

    // 11 and 12 are the hidden project Change and Delete, enabled only while the project page has
    // rows.
    s.projectList = layout::projectList(1, ThumbMode::Distribution, {11, 12});

    ListParams r;
    r.control = 3;
    r.table = TableId::Helpids;
    r.key = HEL::HELPPROJECTKEY;
    // The order matters: shownFields = 2 displays the first two, matching the two columns in the
    // format, while the project name rides along hidden as the range field.
    r.rowFields = {
        {TableId::Helpids, HEL::HELPIDS}, {TableId::Helpids, HEL::PROCEDURENAME}, {TableId::Helpids, HEL::PROJECTNAME}};
    r.shownFields = 2;
    r.rangeField = FieldRef{TableId::Helpids, HEL::PROJECTNAME};
    r.locateField = {TableId::Helpids, HEL::HELPIDS};
    r.thumb = ThumbMode::Distribution;
    r.typeAhead = true;
    r.dependents = {5, 6};
    r.format = QStringLiteral("80L(4)|~Help Ids~C(0)@s20@80L(4)~Procedure Name~C(0)@s20@");
    s.recordList = r;

    s.projectNameDisplay = 2;
    s.tables = {TableId::Helpids, TableId::Projects};
    s.recordForm = FormId::UpdHelpId;
    // Project requests name the same form as record requests.
    s.projectForm = FormId::UpdHelpId;
    s.report = ReportId::PrnHelpId;
    s.buttons.recordInsert = 4;
    s.buttons.recordChange = 5;
    s.buttons.recordDelete = 6;
    s.buttons.print = 7;
    s.buttons.close = 8;
    s.buttons.projectInsert = 10;
    s.buttons.projectChange = 11;
    s.buttons.projectDelete = 12;
    s.buttons.select = 13;
    s.copySelectedProject = true;
    return s;
}

} // namespace qb
