// The five update forms as parameter sets of the one engine.
#include "forms/form_params.h"

#include <stdexcept>

namespace qb {

namespace {

using layout::Green;
using layout::Maroon;
using layout::Navy;

FontSpec boldFont(const char* face, int points)
{
    return layout::font(face, points);
}

// Width and height stay as layout::control() gives them; a caller that needs a fixed width sets w
// on the result, as pathEntry(), updHelpId() and updFiles() do.
ControlSpec entry(int number, int x, int y, int maxChars, const QColor& color)
{
    ControlSpec c = layout::control(number, ControlKind::Entry, x, y);
    c.maxChars = maxChars;
    c.color = color;
    return c;
}

// A 48-character path entry reaches up to the buttons, so that a path shows as far as the window allows.
ControlSpec pathEntry(int number, int x, int y, int buttonsX, const QColor& color)
{
    ControlSpec c = entry(number, x, y, 48, color);
    // Stops 4 units short of the buttons: in updProject() 131 - 3 - 4 = 124, so the entry spans x
    // 3 to 127.
    c.w = buttonsX - x - 4;
    return c;
}

// The project name at the top of every child form. Sized by hand: it is empty when the window is
// built, so its own content would give it no room; it reaches up to the form's image.
ControlSpec projectLine(int number, int x, int y, int imageX)
{
    ControlSpec c = layout::text(number, ControlKind::Display, x, y, {}, boldFont("MS Sans Serif", 10), Navy);
    // Ends one unit before the image: in updHelpId() 87 - 3 - 1 = 83, so the line spans x 3 to 86.
    c.w = imageX - x - 1;
    c.h = 11;
    return c;
}

// The size is fixed at 18 by 18, so buttons placed 18 apart, as at y 1, 19 and 37, stack without a
// gap.
ControlSpec button(int number, int x, int y, const char* text, const char* icon, QKeySequence key, const char* tip = "")
{
    ControlSpec c = layout::button(number, x, y, 18, 18, QString::fromUtf8(text), QString::fromLatin1(icon), key);
    c.tip = QString::fromUtf8(tip);
    return c;
}

// Passes no font of its own; a prompt that needs one has it assigned afterwards, as the notes
// prompt in updFiles() does.
ControlSpec prompt(int number, int x, int y, const char* text, const QColor& color)
{
    return layout::text(number, ControlKind::Prompt, x, y, QString::fromUtf8(text), std::nullopt, color);
}

ControlSpec image(int number, int x, int y, const char* icon)
{
    return layout::image(number, x, y, QString::fromLatin1(icon));
}

// These keys are built during static initialisation, so formSpec(), whose specs copy them, must
// not be called from another file's static initialiser: they might not exist yet.
const QKeySequence EnterKey(Qt::Key_Return);
const QKeySequence EscKey(Qt::Key_Escape);
const QKeySequence FileKey(Qt::CTRL | Qt::Key_L);

// The "..." button. Its text says nothing to a screen reader: it is known by what it does.
ControlSpec fileButton(int number, int x, int y, const char* tip = "")
{
    ControlSpec c = button(number, x, y, "...", "SEARCH.ICO", FileKey, tip);
    // An empty tip falls back to the general name; updIcons() passes "Search for Icon File", which
    // then serves as both tip and accessible name.
    c.accessibleName = *tip ? QString::fromUtf8(tip) : QStringLiteral("Choose a File");
    return c;
}

// "UPDPROJECT" gives the window name "UPDPROJECT$FORMWINDOW". The title doubles as the help
// keyword, so rewording a title also changes which help section is asked for.
WindowSpec formWindow(const char* procedure, const char* title, int w, int h)
{
    WindowSpec s;
    s.name = QString::fromLatin1(procedure) + QStringLiteral("$FORMWINDOW");
    s.title = QString::fromUtf8(title);
    s.helpKeyword = s.title; // its section of the help
    s.w = w;
    s.h = h;
    s.font = boldFont("MS Sans Serif", 8);
    s.tabOrder = TabOrder::Table; // the fields, then OK, Cancel and the file button
    return s;
}

// The numbers in okButton, cancelButton, fileDialog, autoDialogField and bindings are the control
// numbers given in the window's list below; renumbering a control means changing them as well. No
// projectNameField is set, because the record is itself the project.
FormSpec updProject()
{
    FormSpec f;
    f.id = FormId::UpdProject;
    f.table = TableId::Projects;
    f.tablesUsed = {TableId::Projects};
    f.duplicateKeys = {{PRJ::PROJECTKEY, QStringLiteral("PRj:ProjectKey")}};
    f.okButton = 3;
    f.cancelButton = 4;
    // The target is the field bound to control 2, so a path chosen with button 5 belongs to that
    // entry. The filter is read in pairs split at '|', so each description needs its pattern: a
    // piece left over at the end is dropped by parseFileFilters().
    f.fileDialog = FileDialogSpec{5,
                                  {TableId::Projects, PRJ::DICTIONARY},
                                  QStringLiteral("Quillbox|*.dic|Dictionary Text|*.txd|Clarion Source|*.clw")};
    f.autoDialogField = 2;
    // The key allows equal names, yet two projects of one name could not be told apart.
    f.distinctName = DistinctName{PRJ::PROJECTNAME, PRJ::PROJECTKEY, QStringLiteral("PRj:ProjectKey")};
    f.bindings = {{1, {TableId::Projects, PRJ::PROJECTNAME}}, {2, {TableId::Projects, PRJ::DICTIONARY}}};
    f.window = formWindow("UPDPROJECT", "Add/Edit Project & Dictionary", 156, 60);
    // With TabOrder::Table the order of this list matters as well as the numbers: moving an entry
    // or button within it moves its place in the tab sequence.
    f.window.controls = {
        entry(1, 3, 12, 20, Navy),
        pathEntry(2, 3, 36, 131, Navy),
        button(3, 131, 1, "OK", "OK.ICO", EnterKey),
        button(4, 131, 19, "Cancel", "CANCEL.ICO", EscKey),
        fileButton(5, 131, 37),
        prompt(6, 3, 3, "Project Name:", Navy),
        image(7, 96, 3, "DICTNRY.ICO"),
        prompt(8, 3, 26, "Dictionary File:", Navy),
    };
    return f;
}

FormSpec updHelpId()
{
    FormSpec f;
    f.id = FormId::UpdHelpId;
    f.table = TableId::Helpids;
    // Projects is listed beside the edited table because projectLookup re-reads the project, whose
    // name control 5 shows.
    f.tablesUsed = {TableId::Helpids, TableId::Projects};
    f.projectNameField = HEL::PROJECTNAME;
    f.projectLookup = true;
    f.duplicateKeys = {{HEL::HELPKEY, QStringLiteral("HEL:helpkey")},
                       {HEL::HELPPROJECTKEY, QStringLiteral("HEL:HelpProjectKey")}};
    f.okButton = 3;
    f.cancelButton = 4;
    f.bindings = {{1, {TableId::Helpids, HEL::HELPIDS}},
                  {2, {TableId::Helpids, HEL::PROCEDURENAME}},
                  {5, {TableId::Projects, PRJ::PROJECTNAME}}};
    f.window = formWindow("UPDHELPID", "Add/Edit help ID", 109, 69);
    // A default-built QColor is invalid, not black.
    const QColor plain; // the default colour
    // The narrow window leaves the entries room up to the buttons only.
    ControlSpec helpId = entry(1, 4, 24, 20, plain);
    ControlSpec procedure = entry(2, 4, 52, 20, plain);
    // Both entries start at x 4 and end at 83, leaving 3 units before the buttons at 86.
    helpId.w = procedure.w = 79;
    f.window.controls = {
        helpId,
        procedure,
        button(3, 86, 22, "OK", "OK.ICO", EnterKey),
        button(4, 86, 40, "Cancel", "CANCEL.ICO", EscKey),
        projectLine(5, 3, 1, 87),
        image(6, 87, 3, "HELPID.ICO"),
        prompt(7, 4, 12, "Help Id:", plain),
        prompt(8, 4, 40, "Procedure or Control:", plain),
    };
    return f;
}

FormSpec updIcons()
{
    FormSpec f;
    f.id = FormId::UpdIcons;
    f.table = TableId::Icons;
    // Projects is not listed and projectLookup stays false, so this spec asks for no re-read:
    // control 6 is bound to the project buffer as it stands.
    f.tablesUsed = {TableId::Icons};
    f.projectNameField = ICO::PROJECTNAME;
    f.duplicateKeys = {{ICO::ICONKEY, QStringLiteral("ICO:iconkey")},
                       {ICO::ICONPROJECTKEY, QStringLiteral("ICO:IconProjectKey")}};
    f.insertCaption = QStringLiteral("Icon will be Added");
    f.changeCaption = QStringLiteral("Icon will be Changed");
    // Goes together with window.statusBar below, which gives the caption its place; the other four
    // forms set neither.
    f.showCaption = true;
    f.cancelQuestion = CancelQuestion::ConfirmCancel;
    f.okButton = 2;
    f.cancelButton = 3;
    // No autoDialogField is set, so entering the path field does not open the dialog, unlike in
    // updProject() and updProcedures(). Through nameFilters() the last pair becomes "All Files
    // (*.*) (*)", which also matches names without a dot.
    f.fileDialog =
        FileDialogSpec{4,
                       {TableId::Icons, ICO::ICONS},
                       QStringLiteral("Icon Files (*.ico)|*.ico|Bit Map Images (*.bmp)|*.bmp|All Files (*.*)|*.*")};
    f.bindings = {{1, {TableId::Icons, ICO::ICONS}}, {6, {TableId::Projects, PRJ::PROJECTNAME}}};
    f.window = formWindow("UPDICONS", "Add/Edit Icons", 155, 59);
    f.window.statusBar = true;
    f.window.controls = {
        pathEntry(1, 4, 28, 133, Maroon),
        button(2, 133, 1, "OK", "OK.ICO", EnterKey, "Accept Icon"),
        button(3, 133, 19, "Cancel", "CANCEL.ICO", EscKey, "Cancel Icon"),
        fileButton(4, 133, 37, "Search for Icon File"),
        image(5, 99, 3, "ICONS.ICO"),
        projectLine(6, 4, 4, 99),
        prompt(7, 3, 18, "Icon File:", Maroon),
    };
    return f;
}

FormSpec updProcedures()
{
    FormSpec f;
    f.id = FormId::UpdProcedures;
    f.table = TableId::Procedures;
    f.tablesUsed = {TableId::Procedures, TableId::Projects};
    f.projectNameField = PRC::PROJECTNAME;
    f.projectLookup = true;
    f.duplicateKeys = {{PRC::PROCEDUREKEY, QStringLiteral("PRc:procedurekey")},
                       {PRC::PROCEDUREPROJECTKEY, QStringLiteral("PRc:ProcedureProjectKey")}};
    f.okButton = 3;
    f.cancelButton = 4;
    f.fileDialog = FileDialogSpec{
        5, {TableId::Procedures, PRC::PROCEDUREDATA}, QStringLiteral("Larkspur (*.prc)|*.prc|Clarion (*.clw)|*.clw")};
    // Control 2 is the path entry, bound to the same field the file dialog fills.
    f.autoDialogField = 2;
    f.bindings = {{1, {TableId::Procedures, PRC::PROCEDURENAME}},
                  {2, {TableId::Procedures, PRC::PROCEDUREDATA}},
                  {6, {TableId::Projects, PRJ::PROJECTNAME}}};
    f.window = formWindow("UPDPROCEDURES", "Add/Edit Procedure Data", 158, 67);
    f.window.controls = {
        entry(1, 4, 24, 20, Maroon),
        pathEntry(2, 4, 52, 134, Maroon),
        button(3, 134, 5, "OK", "OK.ICO", EnterKey),
        button(4, 134, 23, "Cancel", "CANCEL.ICO", EscKey),
        fileButton(5, 134, 41),
        projectLine(6, 4, 1, 96),
        image(7, 96, 3, "PROCS.ICO"),
        prompt(8, 4, 12, "Procedure Name:", Maroon),
        prompt(9, 4, 40, "Procedure Data File:", Maroon),
    };
    return f;
}

FormSpec updFiles()
{
    FormSpec f;
    f.id = FormId::UpdFiles;
    f.table = TableId::Ctext;
    f.tablesUsed = {TableId::Projects, TableId::Ctext};
    f.projectNameField = TEX::PROJECTNAME;
    f.projectLookup = true;
    f.duplicateKeys = {{TEX::TEXTKEY, QStringLiteral("TEX:TextKey")},
                       {TEX::TEXTPROJECTKEY, QStringLiteral("TEX:textprojectkey")}};
    // The memo has no place in bindings: this flag and notesControl, which must name the Memo
    // control below, tie it to the record.
    f.notes = true;
    f.okButton = 5;
    f.cancelButton = 6;
    f.fileDialog = FileDialogSpec{
        7,
        {TableId::Ctext, TEX::TEXTFILE},
        QStringLiteral("Clarion (*.clw)|*.clw|ASCII Text (*.txt)|*.txt|ASCII Text (*.doc)|*.doc|All files (*.*)|*.*")};
    f.bindings = {{2, {TableId::Ctext, TEX::TEXTFILE}}, {9, {TableId::Projects, PRJ::PROJECTNAME}}};
    f.notesControl = 4;
    f.window = formWindow("UPDFILES", "Add/Edit Files", 157, 94);
    f.window.pos = QPoint(-1, 0);
    ControlSpec file = entry(2, 2, 27, 48, Green);
    // Set by hand instead of through pathEntry(), which would give 136 - 2 - 4 = 130; at 126 the
    // entry ends nearly level with the 127 wide memo under it.
    file.w = 126;
    file.h = 11;
    ControlSpec notesPrompt = prompt(3, 2, 45, "File Notes:", Green);
    notesPrompt.font = boldFont("Arial", 8);
    // No helper here makes a memo, so it is filled in field by field from a blank ControlSpec. It
    // ends at y 55 + 37 = 92, inside the window's height of 94.
    ControlSpec notes;
    notes.number = 4;
    notes.kind = ControlKind::Memo;
    notes.x = 2;
    notes.y = 55;
    notes.w = 127;
    notes.h = 37;
    notes.maxChars = 1000;
    notes.color = Green;
    f.window.controls = {
        prompt(1, 2, 18, "Text File:", Green),
        file,
        notesPrompt,
        notes,
        button(5, 136, 1, "OK", "OK.ICO", EnterKey),
        button(6, 136, 19, "Cancel", "CANCEL.ICO", EscKey),
        fileButton(7, 136, 37),
        image(8, 96, 3, "CODEFRAG.ICO"),
        projectLine(9, 4, 4, 96),
    };
    return f;
}

} // namespace

const FormSpec& formSpec(FormId id)
{
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the returned reference. The search goes by id, so the order of the array does not matter.
    static const FormSpec specs[] = {updProject(), updHelpId(), updIcons(), updProcedures(), updFiles()};
    for (const FormSpec& s : specs)
        if (s.id == id)
            return s;
    // Reached when an id has no spec in the array: a new FormId needs its own builder function
    // added there.
    throw std::invalid_argument("unknown form");
}

} // namespace qb
