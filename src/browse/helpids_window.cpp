#include "browse/helpids_window.h"

namespace qb {

namespace {

const QColor Navy(0, 0, 128);
const QColor Green(0, 128, 0);

ControlSpec list(int number, int x, int y, int w, int h, QColor color)
{
    ControlSpec c;
    c.number = number;
    c.kind = ControlKind::Custom;
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.font = FontSpec{QStringLiteral("Arial"), 8, true};
    c.color = color;
    c.tip = QStringLiteral("Browsing Records");
    return c;
}

ControlSpec button(int number, int x, int y, int size, const char* text, QKeySequence key, const char* icon,
                   bool hidden = false)
{
    ControlSpec c;
    c.number = number;
    c.kind = ControlKind::Button;
    c.x = x, c.y = y, c.w = size, c.h = size;
    c.text = QString::fromLatin1(text);
    c.key = key;
    c.icon = QString::fromLatin1(icon);
    c.hidden = hidden;
    return c;
}

WindowSpec helpIdsWindow()
{
    WindowSpec w;
    w.name = QStringLiteral("HELPIDS$BROWSEWINDOW");
    w.title = QStringLiteral("Help ID List");
    w.w = 185;
    w.h = 132;

    ControlSpec display;
    display.number = 2;
    display.kind = ControlKind::Display;
    display.x = 95, display.y = 1;
    display.font = FontSpec{QStringLiteral("MS Sans Serif"), 10, true};
    display.color = Navy;

    ControlSpec image;
    image.number = 9;
    image.kind = ControlKind::Image;
    image.x = 96, image.y = 18;
    image.icon = QStringLiteral("HELPID.ICO");

    const QKeySequence ctrlEnter(Qt::CTRL | Qt::Key_Return);
    w.controls = {
        list(1, 2, 1, 90, 36, Navy),
        display,
        list(3, 2, 39, 178, 69, Green),
        button(4, 3, 110, 18, "&Insert", QKeySequence(Qt::Key_Insert), "ADD.ICO"),
        button(5, 20, 110, 18, "&Change", ctrlEnter, "EDIT.ICO"),
        button(6, 38, 110, 18, "&Delete", QKeySequence(Qt::Key_Delete), "TRASH.ICO"),
        button(7, 56, 110, 18, "Print", QKeySequence(Qt::CTRL | Qt::Key_P), "PRINT.ICO"),
        button(8, 73, 110, 18, "Close", QKeySequence(Qt::Key_Escape), "EXIT.ICO"),
        image,
        button(10, 120, 21, 14, "&Insert", QKeySequence(Qt::Key_Insert), "ADD.ICO", true),
        button(11, 135, 21, 15, "&Change", ctrlEnter, "EDIT.ICO", true),
        button(12, 150, 21, 15, "&Delete", QKeySequence(Qt::Key_Delete), "TRASH.ICO", true),
        button(13, 165, 21, 15, "&Select", QKeySequence(Qt::Key_Return), "SELECT.ICO", true),
    };
    return w;
}

} // namespace

BrowseSpec helpIdsSpec()
{
    BrowseSpec s;
    s.window = helpIdsWindow();

    s.projectList.control = 1;
    s.projectList.table = TableId::Projects;
    s.projectList.key = PRJ::PROJECTKEY;
    s.projectList.rowFields = {{TableId::Projects, PRJ::PROJECTNAME}};
    s.projectList.shownFields = 1;
    s.projectList.locateField = {TableId::Projects, PRJ::PROJECTNAME};
    s.projectList.thumb = ThumbMode::Distribution;
    s.projectList.typeAhead = true;
    s.projectList.dependents = {11, 12};
    s.projectList.format = QStringLiteral("80L(4)~Project Name~C(0)@s20@");

    ListParams r;
    r.control = 3;
    r.table = TableId::Helpids;
    r.key = HEL::HELPPROJECTKEY;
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
