#pragma once
// The parameter set of an update form: one engine (UpdateForm) runs all five.
#include "data/tables.h"
#include "forms/forms.h"
#include "ui/window_layout.h"

#include <QString>

#include <optional>
#include <vector>

namespace qb {

enum class CancelQuestion { SaveChanges, ConfirmCancel };

// A key tested for a duplicate before a change or after a refused add, with its name as shown.
struct DuplicateTest {
    int key = 0;
    QString nameText;
};

// A control that shows a field of the form's record (or of the project buffer) and, when it is an
// entry, takes the user's text back into the buffer.
struct FieldBinding {
    int control = 0;
    FieldRef field;
};

struct FileDialogSpec {
    int button = 0;  // the "..." button
    FieldRef target; // the field that takes the chosen path
    QString filter;  // "desc|pattern|desc|pattern"
};

// A name that must be given and must not belong to another record, whatever the key allows.
struct DistinctName {
    int field = 0;
    int key = 0;
    QString nameText; // named in the duplicate message
};

struct FormSpec {
    FormId id = FormId::UpdProject;
    TableId table = TableId::Projects; // the edited table
    std::vector<TableId> tablesUsed;   // taken and released in this order
    std::optional<int> projectNameField;
    bool projectLookup = false; // Refresh re-reads the record's project
    std::vector<DuplicateTest> duplicateKeys;
    bool notes = false; // the memo is saved, compared and written with the record
    QString insertCaption = QStringLiteral("Record will be Added");
    QString changeCaption = QStringLiteral("Record will be Changed");
    bool showCaption = false; // in the status line
    CancelQuestion cancelQuestion = CancelQuestion::SaveChanges;
    int firstField = 1;
    int okButton = 0;
    int cancelButton = 0;
    std::optional<FileDialogSpec> fileDialog;
    int autoDialogField = 0; // entering it opens the file dialog; 0: none
    std::optional<DistinctName> distinctName;
    std::vector<FieldBinding> bindings;
    int notesControl = 0;
    WindowSpec window;
};

const FormSpec& formSpec(FormId id);

} // namespace qb
