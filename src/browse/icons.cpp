// BROWSEICONS, "Icon Files": the icon and bitmap files of each project, the highlighted one shown
// as a picture. Files dragged from the file manager onto the icon list are filed under the
// highlighted project.
#include "browse/browse_params.h"

#include "store/text_qstring.h"
#include "ui/icon_preview.h"

namespace qb {

namespace {

WindowSpec iconsWindow()
{
    using namespace layout;
    using namespace IconsControls;
    WindowSpec w;
    w.name = QStringLiteral("BROWSEICONS$BROWSEWINDOW");
    w.title = QStringLiteral("Icon Files");
    w.helpKeyword = w.title; // its section of the help
    w.w = 194;
    w.h = 136;
    const FontSpec bold = font("MS Sans Serif", 8);
    // The two lines of the drop target's caption, one text in two parts: one size for both.
    const auto caption = [](int number, int y, const char* line) {
        ControlSpec c = text(number, ControlKind::Prompt, 129, y, line, font("MS Sans Serif", 8, false));
        c.fitGroup = 1;
        return c;
    };
    ControlSpec preview;
    preview.number = Preview;
    preview.kind = ControlKind::Custom;
    preview.x = 168, preview.y = 21, preview.w = 21, preview.h = 21;
    preview.make = [](const ControlSpec&, QWidget* parent) -> QWidget* { return new IconPreview(parent); };
    // The visible buttons have no keys; the hidden ones run only from the lists' keys.
    w.controls = {
        list(ProjectList, 5, 5, 99, 39, "projects", bold, Navy),
        list(RecordList, 5, 48, 184, 61, "icon files", bold, Maroon),
        button(Insert, 4, 112, 18, 18, "&Insert", "ADD.ICO"),
        button(Change, 22, 112, 18, 18, "&Change", "EDIT.ICO"),
        button(Delete, 40, 112, 18, 18, "&Delete", "TRASH.ICO"),
        text(ProjectName, ControlKind::Display, 109, 6, {}, font("MS Sans Serif", 10), Navy),
        button(Print, 58, 112, 18, 18, "Print", "PRINT.ICO"),
        button(Close, 76, 112, 18, 18, "Close", "EXIT.ICO"),
        caption(FileManagerText, 111, "File Manager"),
        button(ProjectInsert, 96, 111, 12, 8, "&Insert", {}, QKeySequence(Qt::Key_Insert), true),
        button(ProjectChange, 96, 120, 12, 8, "&Change", {}, QKeySequence(Qt::CTRL | Qt::Key_Return), true),
        button(Select, 111, 111, 12, 8, "&Select", {}, QKeySequence(Qt::Key_Return), true),
        button(ProjectDelete, 111, 120, 12, 8, "&Delete", {}, QKeySequence(Qt::Key_Delete), true),
        caption(DropText, 117, "drag and drop target"),
        image(Image, 109, 20, "ICONS.ICO"),
        preview,
        text(IconPrompt, ControlKind::Prompt, 147, 27, "Icon:", font("MS Sans Serif", 10), Maroon),
    };
    return w;
}

ListParams iconList()
{
    using namespace IconsControls;
    ListParams p;
    p.control = RecordList;
    p.table = TableId::Icons;
    p.key = ICO::ICONPROJECTKEY;
    p.rowFields = {{TableId::Icons, ICO::ICONS}, {TableId::Icons, ICO::PROJECTNAME}};
    p.shownFields = 1;
    p.rangeField = FieldRef{TableId::Icons, ICO::PROJECTNAME};
    p.locateField = {TableId::Icons, ICO::ICONS};
    p.thumb = ThumbMode::Fixed;
    p.typeAhead = true;
    p.dependents = {Change, Delete};
    p.format = QStringLiteral("192L(4)~Icon Files~C(0)@s48@");
    return p;
}

// Only a new selection in the icon list changes the picture; highlighting another project keeps
// the last one until an icon is highlighted.
void showPreview(BrowseWindow& w)
{
    if (auto* preview = w.window()->controlAs<IconPreview>(IconsControls::Preview))
        preview->showFile(trimmedQ(w.context().field(TableId::Icons, ICO::ICONS)));
}

// Entering the project list shows what other windows changed meanwhile: both pages are re-read in
// place, the icon list first.
void reloadOnEntering(BrowseWindow& w)
{
    if (!w.windowReady() || w.formOpen())
        return;
    if (BrowseList* icons = w.recordList())
        icons->reloadPage();
    w.projectList().reloadPage();
}

} // namespace

BrowseSpec iconsBrowse()
{
    using namespace IconsControls;
    BrowseSpec spec;
    spec.window = iconsWindow();
    spec.projectList = layout::projectList(ProjectList, ThumbMode::Fixed, {ProjectChange, ProjectDelete});
    spec.recordList = iconList();
    spec.projectNameDisplay = ProjectName;
    spec.tables = {TableId::Projects, TableId::Icons};
    spec.recordForm = FormId::UpdIcons;
    spec.projectForm = FormId::UpdIcons;
    spec.report = ReportId::PrnIcons;
    spec.buttons = {.recordInsert = Insert,
                    .recordChange = Change,
                    .recordDelete = Delete,
                    .print = Print,
                    .close = Close,
                    .projectInsert = ProjectInsert,
                    .projectChange = ProjectChange,
                    .projectDelete = ProjectDelete,
                    .select = Select};
    spec.onStart = [](BrowseWindow& w) {
        acceptDroppedFiles(w, {TableId::Icons, ICO::ICONS}, DropReload::RecordListFirst);
    };
    spec.onRecordSelection = showPreview;
    spec.onProjectListFocus = reloadOnEntering;
    return spec;
}

} // namespace qb
