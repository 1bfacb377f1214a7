#pragma once
// BrowseList: one keyed list held a page at a time. It reads one table in the order of one key,
// optionally limited to the records of the project in the project buffer, keeps only the page
// of rows in memory and keeps the table's record buffer loaded with the highlighted row.
//
// It reaches its list control through ListControl, so that its paging runs without widgets.
#include "data/context.h"

#include <QString>

#include <array>
#include <optional>
#include <string>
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

// What BrowseList needs of its list control.
class ListControl {
public:
    virtual ~ListControl() = default;
    virtual int pageSize() const = 0;    // whole visible rows, read each time it is needed
    virtual int highlighted() const = 0; // 1 for the top row; 0 when none
    virtual void highlight(int row) = 0;
    virtual void setRows(const std::vector<std::vector<Text>>& shown) = 0; // shown fields per row
    virtual void setEnabled(bool on) = 0;                                  // the list and its dependent controls
    virtual void setThumb(int pos) = 0;                                    // 0 to 100
    virtual void setWaitCursor(bool on) = 0;
    virtual void postNewSelection() = 0; // queued; reaches newSelection() later
};

class BrowseList {
public:
    struct Row {
        std::vector<Text> fields; // one per row field
        Position position;        // RowPosition: the record's position in the list's key
        RecordBuffer record;      // the whole record as read: what the user saw of it
    };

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
    // The row (from 1) of the record a position names, whatever its key values now; 0 when none.
    int rowOfRecord(const Position& pos) const;
    // The first row after a position in key order, else the last.
    int rowNearest(const Position& pos) const;
    void setRangeItem(char32_t fill);
    void currentPositionInto(Position& out);
    void beginQuickScan();
    void beginQuickScan(int rows);
    void endQuickScan();
    void stepPast(const Position& pos, bool backward, int following);
    void showPage();
    void emptied();
    void setFixedThumb(int pos);
    void fillRow(Row& row);
    Row spareRow();
    void emptyPage();
    void fill(bool forward);
    FieldRef itemField() const { return params_.locateField; }

    Context* ctx_;
    ListParams params_;
    ListControl* control_;
    std::vector<Row> page_;
    std::vector<Row> fresh_;               // rows a fill has read, until they join the page
    std::vector<Row> spare_;               // rows off the page, kept for their room
    std::vector<std::vector<Text>> shown_; // what the control was last given
    int rowsToRead_ = 0;
    bool filledFromStart_ = false;
    bool atStart_ = false; // the top row is the range's first record, as last read
    bool selectionPending_ = false;
    bool quickScanOn_ = false;
    int thumbPos_ = 0;
    Position locatedPosition_;
    Position stepped_; // where a step landed
};

} // namespace qb
