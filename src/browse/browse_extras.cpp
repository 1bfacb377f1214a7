// Pieces shared by the projects, procedures, files and icons browses.
#include "browse/browse_params.h"

#include "store/text_qstring.h"
#include "ui/file_drop.h"
#include "ui/progress_window.h"
#include "viewer/text_viewer.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QPointer>

namespace qb {

namespace layout {

// Builds the control and list descriptions the browse windows start from, and wires a text viewer
// and file drops into a window. The viewer is set up through hooks stored in the BrowseSpec, which
// run later against the live BrowseWindow. A drop adds one record per path under the highlighted
// project, then reloads both lists.
ControlSpec list(int number, int x, int y, int w, int h, const char* role, FontSpec font, QColor color)
{
    ControlSpec c = control(number, ControlKind::Custom, x, y, w, h);
    c.text = QString::fromUtf8(role);
    c.status = QStringLiteral("Browsing Records");
    c.font = font;
    c.color = color;
    return c;
}

// No range field is set here, so a BrowseList built from this runs over the whole table instead of
// one project's records.
ListParams projectList(int control, ThumbMode thumb, std::vector<int> dependents)
{
    ListParams p;
    p.control = control;
    p.table = TableId::Projects;
    p.key = PRJ::PROJECTKEY;
    // Moving the highlight copies only these fields back into the record buffer, so other project
    // fields need a reread.
    p.rowFields = {{TableId::Projects, PRJ::PROJECTNAME}};
    p.shownFields = 1;
    p.locateField = {TableId::Projects, PRJ::PROJECTNAME};
    p.thumb = thumb;
    p.typeAhead = true;
    p.dependents = std::move(dependents);
    p.format = QString::fromLatin1(ProjectListFormat);
    return p;
}

} // namespace layout

// Assigns onStart, afterLists and both button actions outright, replacing hooks set earlier on the
// same spec.
void attachViewer(BrowseSpec& spec, int viewerControl, FieldRef fileField, int notesButton, int printButton)
{
    for (ControlSpec& c : spec.window.controls)
        if (c.number == viewerControl)
            c.make = makeViewerList;
    spec.onStart = [viewerControl](BrowseWindow& w) {
        auto* viewer = new TextViewer(w.window()->controlAs<ViewerList>(viewerControl), &w);
        QObject::connect(&w, &BrowseWindow::ended, viewer, &TextViewer::clear);
    };
    spec.afterLists = [fileField](BrowseWindow& w) {
        if (TextViewer* viewer = viewerOf(w))
            viewer->CheckViewerFile(w.context().field(fileField));
    };
    spec.buttonActions[notesButton] = [fileField](BrowseWindow& w) {
        if (TextViewer* viewer = viewerOf(w))
            viewer->OpenViewerFileInEditor(w.context().field(fileField));
    };
    spec.buttonActions[printButton] = [](BrowseWindow& w) {
        if (TextViewer* viewer = viewerOf(w))
            viewer->PrintViewerText();
    };
}

// Finds the viewer among the window's direct children; the result is null until onStart has
// created one, so callers test it.
TextViewer* viewerOf(BrowseWindow& window)
{
    return window.findChild<TextViewer*>(QString(), Qt::FindDirectChildrenOnly);
}

// The record list must have a range field, since it is dereferenced for every path.
void addDroppedFiles(BrowseWindow& window, const QStringList& paths, FieldRef fileField, DropReload order)
{
    BrowseList* records = window.recordList();
    if (!records || paths.isEmpty())
        return;
    // The project the person sees highlighted, not whatever the buffer last held.
    window.rereadHighlighted();
    Context& ctx = window.context();
    const ListParams& params = records->params();
    // A copy, so each new record gets the same project whatever later happens to the buffer.
    const Text project = ctx.field(TableId::Projects, PRJ::PROJECTNAME);
    for (const QString& path : paths) {
        ctx.forget(params.table);
        ctx.clear(params.table);
        ctx.set(*params.rangeField, project);
        ctx.set(fileField, fromQString(path));
        ctx.add(params.table); // a refusal (the file is filed already) leaves the table as it was
    }
    // The order matters because reloading the project list rewrites the project name in the
    // buffer, and the record list's fill compares its range against that name.
    if (order == DropReload::ProjectListFirst) {
        window.projectList().reloadPage();
        records->reloadPage();
    } else {
        records->reloadPage();
        window.projectList().reloadPage();
    }
}

void acceptDroppedFiles(BrowseWindow& window, FieldRef fileField, DropReload order, BrowseHook afterDrop)
{
    PagedList* list = window.recordListControl();
    if (!list)
        return;
    // Becomes null when the window is destroyed, so a late drop does nothing.
    QPointer<BrowseWindow> owner(&window);
    FileDropTarget* target =
        acceptFileDrops(list->view(), [owner, fileField, order, afterDrop](const QStringList& paths) {
            if (!owner)
                return;
            addDroppedFiles(*owner, paths, fileField, order);
            if (afterDrop)
                afterDrop(*owner);
        });
    // Drops are refused while a form is open.
    target->setAcceptWhen([owner] { return owner && !owner->formOpen(); });
}

} // namespace qb
