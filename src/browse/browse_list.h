#pragma once
// BrowseList: one keyed list held a page at a time. It reads one table in the order of one key,
// optionally limited to the records of the project in the project buffer, keeps only the page
// of rows in memory and keeps the table's record buffer loaded with the highlighted row.
//
// It reaches its list control through ListControl, so that its paging runs without widgets.
#include "data/context.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qb {

enum class ThumbMode {
    Distribution, // the thumb follows the highlighted key value through ThumbPrefixes
    Fixed,        // the thumb only tells start (0), middle (50) or end (100)
};

// A row field naming the memo of ctext (TEX:FILENOTES) instead of a field:
// FieldRef{TableId::Ctext, MemoField}. Loading such a row loads the memo buffer.
inline constexpr int MemoField = -1;

struct ListParams {
    int control = 0; // control number of the list in its window
    TableId table = TableId::Projects;
    int key = 0;
    // Copied into each row: the shown columns first, then hidden ones.
    std::vector<FieldRef> rowFields;
    int shownFields = 1;
    // The record list's project-name field; none for the project list (all records).
    std::optional<FieldRef> rangeField;
    // The key component that typing and the thumb set (the item field of a two-field key).
    FieldRef locateField{TableId::Projects, 0};
    ThumbMode thumb = ThumbMode::Distribution;
    bool typeAhead = true;
    // Controls enabled only while the page has rows (Change and Delete).
    std::vector<int> dependents;
    // The column format of the list control: "80L(4)~Project Name~C(0)@s20@".
    QString format;
};

// The thumb's key prefixes, entries 1 to 100 at indexes 0 to 99.
extern const std::array<const char*, 100> ThumbPrefixes;
// The distribution thumb position of a locate value: 0, 2 to 99 or 100.
int distributionThumb(const Text& locateValue);

// One row of a list's page.
struct ListRow {
    std::vector<Text> fields; // one per row field
    std::int64_t id = 0;      // the record's identity

private:
    friend class BrowseList;
    // RowPosition, the record's position in the list's key (BrowseList::rowPosition): written from
    // the row's own fields when it is first asked for, as most rows never are; at once where the
    // key needs a field the row does not carry.
    // Its room is kept with the row from fill to fill.
    mutable std::unique_ptr<Position> position_;
    mutable bool written_ = false;
    // The whole record as read, what the user saw of it (BrowseList::seenRecordInto): the fields the
    // row carries are in `fields`, the others here; the slots of the carried ones are only room.
    RecordBuffer rest_;
};

// The page's rows as its list control shows them: the first `shownFields` fields of each.
class ShownRows {
public:
    ShownRows(const std::vector<ListRow>& rows, size_t shownFields) : rows_(rows), shown_(shownFields) {}
    size_t size() const { return rows_.size(); }
    size_t columns(size_t row) const { return std::min(shown_, rows_[row].fields.size()); }
    const Text& field(size_t row, size_t column) const { return rows_[row].fields[column]; }

private:
    const std::vector<ListRow>& rows_;
    size_t shown_;
};

// What BrowseList needs of its list control.
class ListControl {
public:
    virtual ~ListControl() = default;
    virtual int pageSize() const = 0;    // whole visible rows, read each time it is needed
    virtual int highlighted() const = 0; // 1 for the top row; 0 when none
    virtual void highlight(int row) = 0;
    virtual void setRows(const std::vector<std::vector<Text>>& shown) = 0; // shown fields per row
    // The page as it now stands. A control that reads the rows where they are overrides it; this
    // one hands setRows a copy of the shown fields.
    virtual void showRows(const ShownRows& rows);
    virtual void setEnabled(bool on) = 0; // the list and its dependent controls
    virtual void setThumb(int pos) = 0;   // 0 to 100
    virtual void setWaitCursor(bool on) = 0;
    virtual void postNewSelection() = 0; // queued; reaches newSelection() later
};

class BrowseList {
public:
    using Row = ListRow;

    BrowseList(Context& ctx, ListParams params, ListControl& control);

    const ListParams& params() const { return params_; }
    ListControl& control() { return *control_; }
    const std::vector<Row>& page() const { return page_; }
    bool empty() const { return page_.empty(); }
    int thumbPos() const { return thumbPos_; }
    bool selectionPending() const { return selectionPending_; }
    bool filledFromStart() const { return filledFromStart_; }
    int rowsToRead() const { return rowsToRead_; }
    const Position& locatedPosition() const { return locatedPosition_; }
    bool isProjectList() const { return !params_.rangeField; }

    void reloadPage();
    // The page read again where it stands after a save elsewhere: ReloadPage without the wait
    // cursor, the highlighted record kept highlighted (the page moving down just enough should the
    // records that came above it push it out), the row nearest its place where it has gone.
    void followChange();
    void seekRecord();
    void typeAhead(char32_t c);
    void lineUp();
    void lineDown();
    void pageUp();
    void pageDown();
    void toTop();
    void toBottom();
    void thumbReleased(int pos);
    // The new-selection step; true when the page has rows (the window then refreshes).
    bool newSelection();

    void loadBufferFromRow(int row); // 1-based; out-of-range rows do nothing
    Row rowFromRecord();
    bool rangeCheck();
    void rangeStart();
    void rangeEnd();
    void appendRows();
    void prependRows();

    // Posts a new-selection event unless one is pending.
    void postNewSelection();
    // Removes the highlighted row from the page (after a delete).
    void removeHighlightedRow();
    // Empties the page.
    void clearPage();
    // The highlighted row's RowPosition; blank when none.
    Position highlightedPosition() const;
    // A row's RowPosition, as the table gave it when the row was read.
    const Position& rowPosition(const Row& row) const;
    // Re-reads the highlighted row's record into the buffer; false when the page is empty or the
    // read failed.
    bool rereadHighlighted();
    // The highlighted row's record as it was read, in the buffer, the table standing on that record
    // (none when it is gone): what a delete compares with the record stored now.
    void loadSeenRecord();
    // The record's position in the list's key, as the table now stands.
    Position currentPosition() const;
    // The QUICKSCAN pair the window sends before a forced reload.
    void quickScanPair();
    // Whether the top row still belongs to the project in the project buffer (always for the
    // project list).
    bool topRowInRange() const;
    // The highlighted row within the page: 1 to the page's size, 0 when the page is empty.
    int highlightedRow() const;

    // Field access that also covers the memo row field.
    static Text& fieldOf(Context& ctx, FieldRef f);
    static Text lowestValue(int width);
    static Text highestValue(int width);

private:
    int pageSize() const;
    void reload(bool waitCursor);
    // The row (from 1) of the record of that identity, whatever its key values now; 0 when none.
    int rowOfRecord(std::int64_t id) const;
    // The first row after a position in key order, else the last.
    int rowNearest(const Position& pos) const;
    void setRangeItem(char32_t fill);
    void currentPositionInto(Position& out);
    void beginQuickScan();
    void beginQuickScan(int rows);
    void endQuickScan();
    void stepPast(const Position& pos, bool backward, int following, const Row* row = nullptr);
    void stepPast(const Row& row, bool backward, int following);
    bool readBack(const Row& row);
    void showPage();
    void emptied();
    void setFixedThumb(int pos);
    // The record buffer's texts of the row fields, as a fill reads them.
    const std::vector<Text*>& rowValues();
    void fillRow(Row& row, const std::vector<Text*>& values, bool lend = false);
    static Position& positionRoom(const Row& row);
    void loadBuffer(const Row& row);
    // The record as the row was read into `rec`: the row's own fields with the rest kept beside them.
    void seenRecordInto(const Row& row, RecordBuffer& rec) const;
    Row spareRow();
    void emptyPage();
    void fill(bool forward);
    FieldRef itemField() const { return params_.locateField; }

    Context* ctx_;
    ListParams params_;
    ListControl* control_;
    std::vector<Row> page_;
    std::vector<Row> fresh_; // rows a fill has read, until they join the page
    std::vector<Row> spare_; // rows off the page, kept for their room
    std::vector<Text*> rowValues_;
    int rowsToRead_ = 0;
    bool filledFromStart_ = false;
    bool atStart_ = false; // the top row is the range's first record, as last read
    bool selectionPending_ = false;
    bool quickScanOn_ = false;
    int thumbPos_ = 0;
    Position locatedPosition_;
    Position stepped_; // where a step landed
    // Each key field of the list's key (its field number) and where it stands among the row
    // fields; without one of them, each row's position is written as the row is read.
    std::vector<std::pair<int, size_t>> keyRowFields_;
    bool lazyPositions_ = false;
    // For each field of the table, then its memo: the row field that carries it, else -1; and for
    // each row field, whether it is that one (a fill lends it).
    std::vector<int> carriedBy_;
    std::vector<bool> carries_;
    // For writing a row's position after the read: the key fields and identity, as the table takes them.
    mutable RecordBuffer positionRecord_;
    mutable Cursor positionCursor_;
};

} // namespace qb
