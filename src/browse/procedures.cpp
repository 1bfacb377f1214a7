// LISTPROCEDURES, "View Procedure Data": the procedures of each project, and below them the text
// viewer showing the data file of the highlighted procedure.
#include "browse/browse_params.h"

namespace qb {

namespace {

// Lays out the window and its buttons. The project buttons reuse the record buttons' keys (Insert,
// Ctrl+Return, Delete) and differ in the trailing true, so keep that argument when editing one.
WindowSpec proceduresWindow()
{
    using namespace layout;
    using namespace ProceduresControls;
    WindowSpec w;
    w.name = QStringLiteral("LISTPROCEDURES$BROWSEWINDOW");
    w.title = QStringLiteral("View Procedure Data");
    // Copied from the title, so the title has to be set first, and rewording it also changes which
    // help section is asked for.
    w.helpKeyword = w.title; // its section of the help
    w.w = 255;
    w.h = 182;
    const FontSpec listFont = font("Arial", 8);
    // The numbers are x, y, width and height within 255 by 182. The record list ends at 2 + 229 =
    // 231, left of the button column at 234, and at 38 + 42 = 80, just above the viewer at 81; the
    // viewer ends at 81 + 100 = 181. Enlarging one control means moving its neighbours.
    w.controls = {
        list(ProjectList, 2, 0, 91, 37, "projects", listFont, Navy),
        text(ProjectName, ControlKind::Display, 96, 2, {}, font("MS Sans Serif", 10), Navy),
        list(RecordList, 2, 38, 229, 42, "procedures", listFont, Maroon),
        button(Insert, 198, 2, 18, 18, "&Insert", "ADD.ICO", QKeySequence(Qt::Key_Insert)),
        button(Change, 216, 2, 18, 18, "&Change", "EDIT.ICO", QKeySequence(Qt::CTRL | Qt::Key_Return)),
        button(Delete, 234, 2, 18, 18, "&Delete", "TRASH.ICO", QKeySequence(Qt::Key_Delete)),
        button(Print, 234, 20, 18, 18, "Print", "PRINT.ICO", QKeySequence(Qt::CTRL | Qt::Key_P)),
        button(Notes, 234, 38, 18, 18, "Notes", "STK_NOTE.ICO", QKeySequence(Qt::CTRL | Qt::Key_N)),
        button(Close, 234, 56, 18, 18, "Close", "EXIT.ICO", QKeySequence(Qt::Key_Escape)),
        list(Viewer, 2, 81, 251, 100, "procedure data file", listFont),
        button(ProjectInsert, 132, 21, 14, 14, "&Insert", "ADD.ICO", QKeySequence(Qt::Key_Insert), true),
        image(Image, 96, 19, "PROCS.ICO"),
        button(ProjectChange, 146, 21, 14, 14, "&Change", "EDIT.ICO", QKeySequence(Qt::CTRL | Qt::Key_Return), true),
        button(ProjectDelete, 161, 21, 14, 14, "&Delete", "TRASH.ICO", QKeySequence(Qt::Key_Delete), true),
        button(Select, 176, 21, 14, 14, "&Select", "SELECT.ICO", QKeySequence(Qt::Key_Return), true),
    };
    return w;
}

ListParams procedureList()
{
    using namespace ProceduresControls;
    ListParams p;
    p.control = RecordList;
    p.table = TableId::Procedures;
    p.key = PRC::PROCEDUREPROJECTKEY;
    // The first two fields follow the column order of the format string; the project name comes
    // last because it is carried in the row without a column.
    p.rowFields = {{TableId::Procedures, PRC::PROCEDURENAME},
                   {TableId::Procedures, PRC::PROCEDUREDATA},
                   {TableId::Procedures, PRC::PROJECTNAME}};
    p.shownFields = 2;
    p.rangeField = FieldRef{TableId::Procedures, PRC::PROJECTNAME};
    p.locateField = {TableId::Procedures, PRC::PROCEDURENAME};
    p.thumb = ThumbMode::Distribution;
    p.typeAhead = false;
    p.dependents = {Change, Delete};
    // Two columns to match shownFields, each four units wide per character: 20 * 4 = 80 and 48 * 4
    // = 192.
    p.format = QStringLiteral("80L(4)|~Procedure Name~C(0)@s20@192L(4)~Procedure Data File~C(0)@s48@");
    return p;
}

} // namespace

BrowseSpec proceduresBrowse()
{
    using namespace ProceduresControls;
    BrowseSpec spec;
    spec.window = proceduresWindow();
    spec.projectList = layout::projectList(ProjectList, ThumbMode::Distribution, {ProjectChange, ProjectDelete});
    spec.recordList = procedureList();
    spec.projectNameDisplay = ProjectName;
    spec.tables = {TableId::Procedures, TableId::Projects};
    spec.recordForm = FormId::UpdProcedures;
    spec.projectForm = FormId::UpdProcedures;
    // Designated initializers must keep the order in which the struct declares its members, or
    // this does not compile. Notes has no entry here and is handed to attachViewer instead.
    spec.buttons = {.recordInsert = Insert,
                    .recordChange = Change,
                    .recordDelete = Delete,
                    .print = Print,
                    .close = Close,
                    .projectInsert = ProjectInsert,
                    .projectChange = ProjectChange,
                    .projectDelete = ProjectDelete,
                    .select = Select};
    spec.copySelectedProject = false;
    // The viewer takes its file from the same field the list shows as its second column.
    attachViewer(spec, Viewer, {TableId::Procedures, PRC::PROCEDUREDATA}, Notes, Print);
    return spec;
}

} // namespace qb
