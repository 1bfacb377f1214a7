// DICTIONARY, "View Dictionary": the projects themselves, each with its dictionary file, which the
// text viewer below the list shows.
#include "browse/browse_params.h"

namespace qb {

namespace {

WindowSpec dictionaryWindow()
{
    using namespace layout;
    using namespace DictionaryControls;
    WindowSpec w;
    w.name = QStringLiteral("DICTIONARY$BROWSEWINDOW");
    w.title = QStringLiteral("View Dictionary");
    w.helpKeyword = w.title; // its section of the help
    w.w = 253;
    w.h = 144;
    // The list, the buttons down its side, then the file below: the viewer starts left of Change,
    // so that lines by position would put it between Insert and Change.
    w.tabOrder = TabOrder::Table;
    const FontSpec listFont = font("Arial", 8);
    w.controls = {
        list(ProjectList, 5, 1, 226, 37, "projects", listFont, Navy),
        button(Insert, 232, 33, 18, 18, "&Insert", "ADD.ICO", QKeySequence(Qt::Key_Insert)),
        button(Change, 232, 51, 18, 18, "&Change", "EDIT.ICO", QKeySequence(Qt::CTRL | Qt::Key_Return)),
        button(Delete, 232, 69, 18, 18, "&Delete", "TRASH.ICO", QKeySequence(Qt::Key_Delete)),
        button(Notes, 232, 87, 18, 18, "Notes", "STK_NOTE.ICO", QKeySequence(Qt::CTRL | Qt::Key_N)),
        button(Print, 232, 105, 18, 18, "Print", "PRINT.ICO", QKeySequence(Qt::CTRL | Qt::Key_P)),
        button(Close, 232, 123, 18, 18, "Close", "EXIT.ICO", QKeySequence(Qt::Key_Escape)),
        list(Viewer, 5, 40, 226, 102, "dictionary file", listFont),
        button(Select, 231, 15, 18, 18, "&Select", "SELECT.ICO", QKeySequence(Qt::Key_Return), true),
        image(Image, 234, 3, "DICTNRY.ICO"),
    };
    return w;
}

} // namespace

BrowseSpec dictionaryBrowse()
{
    using namespace DictionaryControls;
    BrowseSpec spec;
    spec.window = dictionaryWindow();

    spec.projectList = layout::projectList(ProjectList, ThumbMode::Fixed, {Change, Delete});
    spec.projectList.rowFields = {{TableId::Projects, PRJ::PROJECTNAME}, {TableId::Projects, PRJ::DICTIONARY}};
    spec.projectList.shownFields = 2;
    spec.projectList.format = QStringLiteral("80L(4)|~Project Name~C(0)@s20@192L(4)~Dictionary Data File~C(0)@s48@");

    spec.tables = {TableId::Projects};
    spec.projectForm = FormId::UpdProject;
    spec.buttons.projectInsert = Insert;
    spec.buttons.projectChange = Change;
    spec.buttons.projectDelete = Delete;
    spec.buttons.print = Print;
    spec.buttons.close = Close;
    spec.buttons.select = Select;
    spec.copySelectedProject = false;

    attachViewer(spec, Viewer, {TableId::Projects, PRJ::DICTIONARY}, Notes, Print);
    return spec;
}

} // namespace qb
