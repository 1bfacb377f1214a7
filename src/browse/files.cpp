// BROWSEFILES, "Text and Code Files": the code and text files of each project with their notes.
// Files dragged from the file manager onto the file list are filed under the highlighted project.
#include "browse/browse_params.h"

#include "desktop/launcher.h"
#include "store/text_qstring.h"

#include <QPlainTextEdit>

namespace qb {

namespace {

WindowSpec filesWindow()
{
    using namespace layout;
    using namespace FilesControls;
    WindowSpec w;
    w.name = QStringLiteral("BROWSEFILES$BROWSEWINDOW");
    w.title = QStringLiteral("Text and Code Files");
    w.helpKeyword = w.title; // its section of the help
    w.w = 186;
    w.h = 168;
    const FontSpec bold = font("MS Sans Serif", 8);
    w.font = bold;
    ControlSpec notes;
    notes.number = NotesBox;
    notes.kind = ControlKind::Memo;
    notes.x = 3, notes.y = 126, notes.w = 156, notes.h = 36;
    notes.color = Green;
    w.controls = {
        list(ProjectList, 4, 4, 95, 41, "projects", bold, Navy),
        text(ProjectName, ControlKind::Display, 101, 6, {}, font("MS Sans Serif", 10), Navy),
        image(Image, 102, 27, "CODEFRAG.ICO"),
        button(ProjectInsert, 120, 30, 10, 10, "&Insert", "ADD.ICO", QKeySequence(Qt::Key_Insert), true),
        button(ProjectChange, 129, 30, 11, 11, "&Change", "EDIT.ICO", QKeySequence(Qt::CTRL | Qt::Key_Return), true),
        button(ProjectDelete, 141, 30, 11, 11, "&Delete", "TRASH.ICO", QKeySequence(Qt::Key_Delete), true),
        button(Select, 153, 30, 11, 11, "&Select", "SELECT.ICO", QKeySequence(Qt::Key_Return), true),
        list(RecordList, 4, 48, 155, 66, "code and text files", bold, Green),
        button(Close, 162, 138, 18, 18, "Close", "EXIT.ICO"),
        text(NotesPrompt, ControlKind::Prompt, 3, 117, "File Notes:", bold, Green),
        text(DropText, ControlKind::Prompt, 60, 114, "File Manager Drag and Drop Target",
             font("MS Sans Serif", 8, false)),
        notes,
        button(Insert, 162, 48, 18, 18, "&Insert", "ADD.ICO"),
        button(Change, 162, 66, 18, 18, "&Change", "EDIT.ICO"),
        button(Clipboard, 162, 102, 18, 18, "Clipboard", "TOCLPBRD.ICO"),
        button(Delete, 162, 84, 18, 18, "&Delete", "TRASH.ICO"),
        button(Print, 162, 120, 18, 18, "Print", "PRINT.ICO"),
    };
    return w;
}

ListParams fileList()
{
    using namespace FilesControls;
    ListParams p;
    p.control = RecordList;
    p.table = TableId::Ctext;
    p.key = TEX::TEXTPROJECTKEY;
    // The notes travel in each row, so every load of a row also loads the memo.
    p.rowFields = {{TableId::Ctext, TEX::TEXTFILE}, {TableId::Ctext, MemoField}, {TableId::Ctext, TEX::PROJECTNAME}};
    p.shownFields = 1;
    p.rangeField = FieldRef{TableId::Ctext, TEX::PROJECTNAME};
    p.locateField = {TableId::Ctext, TEX::TEXTFILE};
    p.thumb = ThumbMode::Fixed;
    p.typeAhead = true;
    p.dependents = {Change, Delete};
    p.format = QStringLiteral("192L(4)~Text or Code File~C(0)@s48@");
    return p;
}

// The notes box shows the memo of the highlighted file; it writes nothing back.
void showNotes(BrowseWindow& w)
{
    if (auto* box = w.window()->controlAs<QPlainTextEdit>(FilesControls::NotesBox)) {
        const QString notes = trimmedQ(w.context().memo());
        if (box->toPlainText() != notes)
            box->setPlainText(notes);
    }
}

// The highlighted file in the text editor, its whole name as one argument (none when the list is
// empty: the editor starts without a file).
void openInEditor(BrowseWindow& w)
{
    startTextEditor(trimmedQ(w.context().field(TableId::Ctext, TEX::TEXTFILE)));
}

} // namespace

BrowseSpec filesBrowse()
{
    using namespace FilesControls;
    BrowseSpec spec;
    spec.window = filesWindow();
    spec.projectList = layout::projectList(ProjectList, ThumbMode::Fixed, {ProjectChange, ProjectDelete});
    spec.recordList = fileList();
    spec.projectNameDisplay = ProjectName;
    spec.tables = {TableId::Projects, TableId::Ctext};
    spec.recordForm = FormId::UpdFiles;
    // No project form: this window never adds, changes or deletes a project, and handing the request
    // to no procedure would act on whatever response the last form left.
    spec.projectForm = std::nullopt;
    spec.report = ReportId::PrnFiles;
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
        if (auto* box = w.window()->controlAs<QPlainTextEdit>(NotesBox))
            box->setReadOnly(true); // notes are edited only in the file form
        acceptDroppedFiles(w, {TableId::Ctext, TEX::TEXTFILE}, DropReload::ProjectListFirst, showNotes);
    };
    spec.afterLists = showNotes;
    spec.buttonActions[Clipboard] = openInEditor;
    return spec;
}

} // namespace qb
