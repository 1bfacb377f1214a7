#pragma once
// After another station saved the record a form is editing: its three versions side by side, field
// by field (and the notes), the one the user started from, the one stored now and the user's own.
// A field takes the side that changed it; where both did, the user's own unless the user takes the
// stored one. A window of its own over the form, built from its control table like every other.
#include "data/context.h"
#include "ui/window_layout.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace qb {

struct RecordVersions {
    RecordBuffer started; // as the user started from it
    RecordBuffer stored;  // as another station left it
    RecordBuffer mine;    // the user's edits
};

// A row of the view: a field of the record, or its notes (`notes`), with the name its form gives it.
struct MergeRow {
    QString label;
    int field = 0;
    bool notes = false;
};

// Whether a row takes the stored value unless the user says otherwise: only the other station
// changed it.
bool takesStoredByItself(const Text& started, const Text& stored, const Text& mine);

class MergeView : public QObject {
    Q_OBJECT
public:
    // Control numbers: the headings, the buttons, and per row (from 0) its label, the three values
    // and the choice.
    enum : int { Heading = 1, Save = 7, Cancel = 8, FirstRow = 10, RowStep = 10 };
    enum RowControl : int { Label = 0, Started = 1, Stored = 2, Mine = 3, UseStored = 4 };
    static int control(size_t row, RowControl which) { return FirstRow + int(row) * RowStep + which; }

    // Opens the view window-modal over `owner` and returns at once: `done` runs once, with the
    // record to save (Save) or nothing (Cancel, or the view closed).
    static MergeView* open(std::vector<MergeRow> rows, RecordVersions versions, const QString& helpKeyword,
                           QWidget* owner, std::function<void(std::optional<RecordBuffer>)> done);

    Window* window() const { return window_; }
    // The record as the choices stand.
    RecordBuffer merged() const;

private:
    MergeView(std::vector<MergeRow> rows, RecordVersions versions,
              std::function<void(std::optional<RecordBuffer>)> done);
    WindowSpec layout(const QString& helpKeyword) const;
    const Text& value(const RecordBuffer& r, const MergeRow& row) const;
    void end(bool save);

    std::vector<MergeRow> rows_;
    RecordVersions versions_;
    std::function<void(std::optional<RecordBuffer>)> done_;
    QPointer<Window> window_;
};

} // namespace qb
