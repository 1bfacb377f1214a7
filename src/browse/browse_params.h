#pragma once
// The projects, procedures, files and icons browses: the browse engine with their parameter sets
// and extras (text viewer, notes box, drop target, icon preview).
#include "browse/browse_engine.h"

#include <QColor>
#include <QStringList>

namespace qb {

BrowseSpec dictionaryBrowse();
BrowseSpec proceduresBrowse();
BrowseSpec filesBrowse();
BrowseSpec iconsBrowse();

// Control numbers, as the windows number them.
namespace DictionaryControls {
enum : int {
    ProjectList = 1,
    Insert = 2,
    Change = 3,
    Delete = 4,
    Notes = 5,
    Print = 6,
    Close = 7,
    Viewer = 8,
    Select = 9,
    Image = 10
};
}
namespace ProceduresControls {
enum : int {
    ProjectList = 1,
    ProjectName = 2,
    RecordList = 3,
    Insert = 4,
    Change = 5,
    Delete = 6,
    Print = 7,
    Notes = 8,
    Close = 9,
    Viewer = 10,
    ProjectInsert = 11,
    Image = 12,
    ProjectChange = 13,
    ProjectDelete = 14,
    Select = 15
};
}
namespace FilesControls {
enum : int {
    ProjectList = 1,
    ProjectName = 2,
    Image = 3,
    ProjectInsert = 4,
    ProjectChange = 5,
    ProjectDelete = 6,
    Select = 7,
    RecordList = 8,
    Close = 9,
    NotesPrompt = 10,
    DropText = 11,
    NotesBox = 12,
    Insert = 13,
    Change = 14,
    Clipboard = 15,
    Delete = 16,
    Print = 17
};
}
namespace IconsControls {
enum : int {
    ProjectList = 1,
    RecordList = 2,
    Insert = 3,
    Change = 4,
    Delete = 5,
    ProjectName = 6,
    Print = 7,
    Close = 8,
    FileManagerText = 9,
    ProjectInsert = 10,
    ProjectChange = 11,
    Select = 12,
    ProjectDelete = 13,
    DropText = 14,
    Image = 15,
    Preview = 16,
    IconPrompt = 17
};
}

// Pieces the browse window structures share, beside the window layer's own builders (font,
// button, image, text and the colours).
namespace layout {
inline constexpr const char* ProjectListFormat = "80L(4)~Project Name~C(0)@s20@";

// A list the engine makes from its format (a Custom control without a maker); `role` names it
// after its window ("Help ID List: projects").
ControlSpec list(int number, int x, int y, int w, int h, const char* role, FontSpec font, QColor color = {});
// The project list of a browse: PRJ:PROJECTNAME in PRJ:PROJECTKEY order.
ListParams projectList(int control, ThumbMode thumb, std::vector<int> dependents);
} // namespace layout

class TextViewer;

// The text viewer of a browse: its list is control `viewerControl`; every RefreshLists shows the
// file `fileField` names, after the lists and before the thumbs; `notesButton` opens that file in
// the editor and `printButton` prints the text, with no refresh after either. Takes the BrowseSpec's
// onStart and afterLists hooks.
void attachViewer(BrowseSpec& spec, int viewerControl, FieldRef fileField, int notesButton, int printButton);
// The viewer of a window set up by attachViewer; nullptr before the window has started.
TextViewer* viewerOf(BrowseWindow& window);

// Files dropped on the record list become records of the highlighted project, one a file, added
// directly (no form, a refused add is silent); the file name goes into `fileField`, cut to its
// width. Then both lists reload in the given order, each keeping its top row.
enum class DropReload { ProjectListFirst, RecordListFirst };
void addDroppedFiles(BrowseWindow& window, const QStringList& paths, FieldRef fileField, DropReload order);
// Makes the window's record list a drop target that runs addDroppedFiles, then `afterDrop`.
// Drops are refused while a form is open: it works on the buffers a drop would fill.
void acceptDroppedFiles(BrowseWindow& window, FieldRef fileField, DropReload order, BrowseHook afterDrop = {});

} // namespace qb
