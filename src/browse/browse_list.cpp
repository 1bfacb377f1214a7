#include "browse/browse_list.h"

#include "store/position.h"

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

constexpr const char* QuickScanOn = "QUICKSCAN=on";
constexpr const char* QuickScanOff = "QUICKSCAN=off";

std::array<const char*, 100> makePrefixes()
{
    // Two spaces, then each letter followed by a space, F, N and T; A has no "A ", Q and Z only
    // a space and N.
    static std::array<std::string, 100> store;
    std::array<const char*, 100> out{};
    size_t i = 0;
    store[i++] = "  ";
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string seconds = " FNT";
        if (letter == 'A')
            seconds = "FNT";
        else if (letter == 'Q' || letter == 'Z')
            seconds = " N";
        for (char s : seconds)
            store[i++] = std::string{letter, s};
    }
    for (size_t k = 0; k < store.size(); ++k)
        out[k] = store[k].c_str();
    return out;
}

bool isAscii(const Text& value)
{
    return std::all_of(value.begin(), value.end(), [](char32_t c) { return c < 0x80; });
}

// Every new selection places the thumb: the prefixes are made once, and a plain ASCII value is
// upper-cased where it is read instead of copied.
const std::array<Text, 100>& thumbPrefixTexts()
{
    static const std::array<Text, 100> texts = [] {
        std::array<Text, 100> out;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = T(ThumbPrefixes[i]);
        return out;
    }();
    return texts;
}

// Whether a record's range field names the project, as equalFolded tells, with the project's name
// folded once for every record a fill reads: plain ASCII, the common case, compares in one pass.
class ProjectMatch {
public:
    explicit ProjectMatch(const Text& project) : project_(project)
    {
        const size_t n = trimmedSize(project);
        ascii_ = std::all_of(project.begin(), project.begin() + static_cast<std::ptrdiff_t>(n),
                             [](char32_t c) { return c < 0x80; });
        if (ascii_)
            for (size_t i = 0; i < n; ++i)
                folded_.push_back(upper(project[i]));
    }

    bool operator()(const Text& value) const
    {
        if (!ascii_)
            return equalFolded(value, project_);
        const size_t n = trimmedSize(value);
        for (size_t i = 0; i < n; ++i) {
            const char32_t c = value[i];
            if (c >= 0x80)
                return equalFolded(value, project_); // casing beyond ASCII can change lengths
            if (i >= folded_.size() || upper(c) != folded_[i])
                return i >= folded_.size() && !isAscii(value) && equalFolded(value, project_);
        }
        return n == folded_.size();
    }

private:
    static size_t trimmedSize(const Text& t)
    {
        size_t n = t.size();
        while (n > 0 && t[n - 1] == U' ')
            --n;
        return n;
    }
    static char32_t upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

    const Text& project_;
    bool ascii_ = false;
    Text folded_;
};

} // namespace

const std::array<const char*, 100> ThumbPrefixes = makePrefixes();

void ListControl::showRows(const ShownRows& rows)
{
    std::vector<std::vector<Text>> shown(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t c = 0; c < rows.columns(i); ++c)
            shown[i].push_back(rows.field(i, c));
    setRows(shown);
}

int distributionThumb(const Text& locateValue)
{
    const bool ascii = isAscii(locateValue);
    Text other;
    const Text& value = ascii ? locateValue : (other = folded(locateValue));
    auto upper = [ascii](char32_t c) { return ascii && c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; };
    // The prefix against the folded value, both as if padded with spaces to equal length.
    auto below = [&](const Text& p) {
        const size_t n = std::max(p.size(), value.size());
        for (size_t k = 0; k < n; ++k) {
            const char32_t cp = k < p.size() ? p[k] : U' ';
            const char32_t cv = k < value.size() ? upper(value[k]) : U' ';
            if (cp != cv)
                return cp < cv;
        }
        return false;
    };
    // The first prefix not below the value; the prefixes ascend.
    const auto& prefixes = thumbPrefixTexts();
    const auto found = std::partition_point(prefixes.begin(), prefixes.end(), below);
    if (found == prefixes.end())
        return 100;
    const int entry = static_cast<int>(found - prefixes.begin()) + 1;
    return entry == 1 ? 0 : entry;
}

BrowseList::BrowseList(Context& ctx, ListParams params, ListControl& control)
    : ctx_(&ctx), params_(std::move(params)), control_(&control)
{
    const TableDef& def = tableDef(params_.table);
    positionRecord_.clear(def);
    carriedBy_.assign(def.fields.size() + 1, -1);
    carries_.assign(params_.rowFields.size(), false);
    for (size_t i = 0; i < params_.rowFields.size(); ++i) {
        const FieldRef f = params_.rowFields[i];
        if (f.table != params_.table || (f.field != MemoField && (f.field < 0 || size_t(f.field) >= def.fields.size())))
            continue;
        int& by = carriedBy_[f.field == MemoField ? def.fields.size() : static_cast<size_t>(f.field)];
        if (by < 0) {
            by = static_cast<int>(i);
            carries_[i] = true;
        }
    }
    if (params_.key < 0 || static_cast<size_t>(params_.key) >= def.keys.size())
        return;
    for (int f : def.keys[static_cast<size_t>(params_.key)].fields) {
        const auto& rf = params_.rowFields;
        const auto it =
            std::find_if(rf.begin(), rf.end(), [&](FieldRef r) { return r.table == params_.table && r.field == f; });
        if (it == rf.end()) {
            keyRowFields_.clear();
            return;
        }
        keyRowFields_.emplace_back(f, static_cast<size_t>(it - rf.begin()));
    }
    lazyPositions_ = true;
}

Text& BrowseList::fieldOf(Context& ctx, FieldRef f)
{
    if (f.field == MemoField)
        return ctx.rec(f.table).memo;
    return ctx.field(f);
}

// Key values are compared without their trailing padding, so a blank item is the lowest value a
// key can hold; it also keeps records with a blank item inside the range.
Text BrowseList::lowestValue(int width)
{
    return Text(static_cast<size_t>(std::max(width, 0)), U' ');
}

Text BrowseList::highestValue(int width)
{
    return Text(static_cast<size_t>(std::max(width, 0)), U'\U0010FFFF');
}

int BrowseList::pageSize() const
{
    return std::max(1, control_->pageSize());
}

int BrowseList::highlightedRow() const
{
    if (page_.empty())
        return 0;
    return std::clamp(control_->highlighted(), 1, static_cast<int>(page_.size()));
}

bool BrowseList::rangeCheck()
{
    if (!params_.rangeField)
        return true;
    return equalFolded(fieldOf(*ctx_, *params_.rangeField), ctx_->field(TableId::Projects, PRJ::PROJECTNAME));
}

BrowseList::Row BrowseList::rowFromRecord()
{
    Row row;
    fillRow(row, rowValues());
    return row;
}

const std::vector<Text*>& BrowseList::rowValues()
{
    rowValues_.resize(params_.rowFields.size());
    for (size_t i = 0; i < rowValues_.size(); ++i)
        rowValues_[i] = &fieldOf(*ctx_, params_.rowFields[i]);
    return rowValues_;
}

// With `lend`, the row takes the record out of the record buffer instead of copying it, its own
// fields into `fields` and the rest beside them: a fill reads on at once, which refills the buffer,
// and gives the last row's record back when it ends (restoreBuffer).
void BrowseList::fillRow(Row& row, const std::vector<Text*>& values, bool lend)
{
    row.id = ctx_->cursor(params_.table).current;
    row.written_ = !lazyPositions_;
    if (row.written_)
        currentPositionInto(positionRoom(row)); // as Context::position gives it
    RecordBuffer& rec = ctx_->rec(params_.table);
    row.fields.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) // copies first: a field shown twice is lent once
        if (!lend || !carries_[i])
            row.fields[i] = *values[i];
    if (!lend) {
        row.rest_ = rec;
        return;
    }
    for (size_t i = 0; i < values.size(); ++i)
        if (carries_[i])
            row.fields[i].swap(*values[i]);
    // Field by field: the buffer's strings stay where callers hold them.
    auto carried = [&](size_t slot) { return slot < carriedBy_.size() && carriedBy_[slot] >= 0; };
    row.rest_.fields.resize(rec.fields.size());
    for (size_t j = 0; j < rec.fields.size(); ++j)
        if (!carried(j) && false)
            row.rest_.fields[j].swap(rec.fields[j]);
    if (!carried(rec.fields.size()))
        row.rest_.memo.swap(rec.memo);
}

void BrowseList::seenRecordInto(const Row& row, RecordBuffer& rec) const
{
    rec.fields.resize(row.rest_.fields.size());
    auto slot = [&](size_t j, const Text& kept) -> const Text& {
        const int i = j < carriedBy_.size() ? carriedBy_[j] : -1;
        return i >= 0 && static_cast<size_t>(i) < row.fields.size() ? row.fields[static_cast<size_t>(i)] : kept;
    };
    for (size_t j = 0; j < rec.fields.size(); ++j)
        rec.fields[j] = slot(j, row.rest_.fields[j]);
    rec.memo = slot(rec.fields.size(), row.rest_.memo);
}

Position& BrowseList::positionRoom(const Row& row)
{
    if (!row.position_)
        row.position_ = std::make_unique<Position>();
    return *row.position_;
}

const Position& BrowseList::rowPosition(const Row& row) const
{
    if (!row.written_) {
        // As Context::position gave it when the row was read: its key fields and identity.
        for (const auto& [field, at] : keyRowFields_)
            positionRecord_.fields[static_cast<size_t>(field)] = row.fields[at];
        positionCursor_.current = row.id;
        ctx_->station()
            .table(params_.table)
            .positionInto(positionCursor_, params_.key, positionRecord_, positionRoom(row));
        row.written_ = true;
    }
    return *row.position_;
}

// As Context::position gives it, written into room of the list's own.
void BrowseList::currentPositionInto(Position& out)
{
    ctx_->station()
        .table(params_.table)
        .positionInto(ctx_->cursor(params_.table), params_.key, ctx_->rec(params_.table), out);
}

// Rows leave the page into spare_ and come back from it, so that a page's fields keep their room
// from fill to fill: every scroll builds a page of rows.
BrowseList::Row BrowseList::spareRow()
{
    if (spare_.empty())
        return Row();
    Row r = std::move(spare_.back());
    spare_.pop_back();
    return r;
}

void BrowseList::emptyPage()
{
    for (Row& r : page_)
        spare_.push_back(std::move(r));
    page_.clear();
}

void BrowseList::loadBufferFromRow(int row)
{
    if (row < 1 || row > static_cast<int>(page_.size()))
        return;
    loadBuffer(page_[static_cast<size_t>(row - 1)]);
}

void BrowseList::loadBuffer(const Row& r)
{
    for (size_t i = 0; i < params_.rowFields.size() && i < r.fields.size(); ++i)
        fieldOf(*ctx_, params_.rowFields[i]) = r.fields[i];
}

// The range field takes the project buffer's name, the item field one character throughout: a
// space for the lowest (and the blank) value, the highest character for the highest.
void BrowseList::setRangeItem(char32_t fill)
{
    assignFitted(ctx_->field(*params_.rangeField), ctx_->field(TableId::Projects, PRJ::PROJECTNAME),
                 fieldWidth(*params_.rangeField));
    ctx_->field(itemField()).assign(static_cast<size_t>(std::max(fieldWidth(itemField()), 0)), fill);
}

void BrowseList::rangeStart()
{
    if (!params_.rangeField) {
        ctx_->setStart(params_.table, params_.key);
        return;
    }
    setRangeItem(U' '); // lowestValue
    ctx_->setAtKey(params_.table, params_.key);
}

void BrowseList::rangeEnd()
{
    if (!params_.rangeField) {
        ctx_->setStart(params_.table, params_.key);
        return;
    }
    setRangeItem(U'\U0010FFFF'); // highestValue
    ctx_->setAtKey(params_.table, params_.key);
}

void BrowseList::beginQuickScan()
{
    beginQuickScan(rowsToRead_);
}

// The driver is told how many records the fill will take, so that it fetches the page and no more.
void BrowseList::beginQuickScan(int rows)
{
    if (rows > 1 && !quickScanOn_) {
        ctx_->option(params_.table, "READAHEAD=" + std::to_string(rows));
        ctx_->option(params_.table, QuickScanOn);
        quickScanOn_ = true;
    }
}

void BrowseList::endQuickScan()
{
    if (quickScanOn_) {
        ctx_->option(params_.table, QuickScanOff);
        quickScanOn_ = false;
    }
}

void BrowseList::appendRows()
{
    fill(true);
}

void BrowseList::prependRows()
{
    fill(false);
}

// Reads on in one direction, as AppendRows and PrependRows do. The new rows gather in fresh_ and
// join the page when the fill ends, and the rows a full page gives up at its far edge are only
// counted meanwhile, so that the page is not shifted once for every row read.
void BrowseList::fill(bool forward)
{
    beginQuickScan();
    size_t dropped = 0;      // page rows gone from the far edge: the top when appending
    size_t freshDropped = 0; // fresh rows gone the same way, once the page had none left
    auto join = [&] {
        const size_t kept = page_.size() - dropped;
        for (size_t i = 0; i < dropped; ++i)
            spare_.push_back(std::move(page_[forward ? i : kept + i]));
        for (size_t i = 0; i < freshDropped; ++i)
            spare_.push_back(std::move(fresh_[i]));
        const auto from = fresh_.begin() + static_cast<std::ptrdiff_t>(freshDropped);
        if (forward) {
            page_.erase(page_.begin(), page_.begin() + static_cast<std::ptrdiff_t>(dropped));
            page_.insert(page_.end(), std::make_move_iterator(from), std::make_move_iterator(fresh_.end()));
        } else {
            page_.resize(kept);
            page_.insert(page_.begin(), std::make_move_iterator(fresh_.rbegin()),
                         std::make_move_iterator(std::make_reverse_iterator(from)));
        }
        fresh_.clear();
        dropped = freshDropped = 0;
    };
    const std::vector<Text*>& values = rowValues();
    const Row* lent = nullptr; // the last row read holds the buffer's record until the next read
    std::optional<ProjectMatch> inRange;
    if (params_.rangeField)
        inRange.emplace(ctx_->field(TableId::Projects, PRJ::PROJECTNAME));
    bool reachedEnd = false, gaveUpEdge = false;
    while (rowsToRead_ != 0) {
        if ((forward ? ctx_->next(params_.table) : ctx_->previous(params_.table)) != NoError) {
            reachedEnd = true;
            break;
        }
        lent = nullptr;
        if (inRange && !(*inRange)(fieldOf(*ctx_, *params_.rangeField))) {
            reachedEnd = true;
            join();
            if (!page_.empty())
                loadBufferFromRow(forward ? static_cast<int>(page_.size()) : 1);
            break;
        }
        // A full page gives up the row at its far edge for the new one.
        const size_t rows = page_.size() - dropped + fresh_.size() - freshDropped;
        if (static_cast<int>(rows) >= pageSize()) {
            gaveUpEdge = true;
            if (dropped < page_.size())
                ++dropped;
            else
                ++freshDropped;
        }
        --rowsToRead_;
        fresh_.push_back(spareRow());
        fillRow(fresh_.back(), values, true);
        lent = &fresh_.back();
    }
    // The buffer holds the last record read, as after every read.
    if (lent)
        seenRecordInto(*lent, ctx_->rec(params_.table));
    // Whether the page now begins with the range's first record: reading backwards tells; rows
    // given up at the top while reading forwards leave it elsewhere.
    if (!forward)
        atStart_ = reachedEnd;
    else if (gaveUpEdge)
        atStart_ = false;
    join();
    endQuickScan();
}

// Positions just past the record stored at `pos` in the direction of reading. When that record
// has gone meanwhile, the read lands on its neighbour, which must not be skipped: the table is then
// positioned at `pos` again so that the next read returns the neighbour. When a fill of more than
// one record follows, its QUICKSCAN bracket opens before this read, so that the driver fetches
// the step and the fill together.
void BrowseList::stepPast(const Position& pos, bool backward, int following, const Row* row)
{
    if (following > 1)
        beginQuickScan(following + 1); // the step's own record, then the fill
    ctx_->setAtPosition(params_.table, params_.key, pos);
    const int rc = backward ? ctx_->previous(params_.table) : ctx_->next(params_.table);
    if (rc == NoError && !(row && readBack(*row)) && (currentPositionInto(stepped_), stepped_ != pos))
        ctx_->setAtPosition(params_.table, params_.key, pos);
}

void BrowseList::stepPast(const Row& row, bool backward, int following)
{
    stepPast(rowPosition(row), backward, following, &row);
}

// Whether the record just read is the row's own, its key fields as the row has them: its position
// is then the row's (the usual case, told without writing it out).
bool BrowseList::readBack(const Row& row)
{
    if (!lazyPositions_ || ctx_->cursor(params_.table).current != row.id)
        return false;
    const RecordBuffer& rec = ctx_->rec(params_.table);
    return std::all_of(keyRowFields_.begin(), keyRowFields_.end(), [&](const std::pair<int, size_t>& k) {
        return rec.fields[static_cast<size_t>(k.first)] == row.fields[k.second];
    });
}

void BrowseList::setFixedThumb(int pos)
{
    if (params_.thumb == ThumbMode::Fixed)
        thumbPos_ = pos;
}

void BrowseList::showPage()
{
    control_->showRows(ShownRows(page_, static_cast<size_t>(std::max(params_.shownFields, 0))));
}

void BrowseList::emptied()
{
    ctx_->clear(params_.table);
    control_->setEnabled(false);
}

void BrowseList::reloadPage()
{
    reload(true);
}

void BrowseList::reload(bool waitCursor)
{
    if (waitCursor)
        control_->setWaitCursor(true);
    Position oldTop;
    if (!page_.empty()) {
        filledFromStart_ = false;
        oldTop = rowPosition(page_.front());
        ctx_->setAtPosition(params_.table, params_.key, oldTop);
    } else {
        filledFromStart_ = true;
        atStart_ = true;
        rangeStart();
    }
    emptyPage();
    rowsToRead_ = pageSize();
    setFixedThumb(50);
    appendRows();
    if (!filledFromStart_ && rowsToRead_ != 0) {
        setFixedThumb(100);
        if (!page_.empty())
            stepPast(page_.front(), true, rowsToRead_);
        else
            stepPast(oldTop, true, rowsToRead_);
        prependRows();
    }
    if (rowsToRead_ != 0)
        setFixedThumb(0);
    showPage();
    if (page_.empty()) {
        emptied();
    } else {
        control_->setEnabled(true);
        loadBufferFromRow(highlightedRow());
    }
    if (waitCursor)
        control_->setWaitCursor(false);
}

void BrowseList::followChange()
{
    const int h = highlightedRow();
    if (h == 0) {
        reload(false);
        return;
    }
    const std::int64_t wasId = page_[static_cast<size_t>(h - 1)].id;
    const Position was = highlightedPosition();
    // A page that begins at the range's start keeps beginning there: a record saved before its top
    // row shows.
    if (atStart_)
        emptyPage();
    reload(false);
    if (page_.empty() || isBlankPosition(was))
        return;
    int row = rowOfRecord(wasId);
    if (row == 0 && static_cast<int>(page_.size()) >= pageSize() &&
        comparePositions(was, rowPosition(page_.back())) > 0) {
        emptyPage();
        ctx_->setAtPosition(params_.table, params_.key, was);
        rowsToRead_ = pageSize();
        setFixedThumb(50);
        prependRows();
        showPage();
        if (page_.empty()) {
            emptied(); // everything went meanwhile
            return;
        }
        row = rowOfRecord(wasId);
    }
    if (row == 0)
        row = rowNearest(was);
    control_->highlight(row);
    loadBufferFromRow(row);
    if (params_.thumb == ThumbMode::Distribution)
        thumbPos_ = distributionThumb(fieldOf(*ctx_, params_.locateField));
}

int BrowseList::rowOfRecord(std::int64_t id) const
{
    for (size_t i = 0; i < page_.size(); ++i)
        if (page_[i].id == id)
            return static_cast<int>(i) + 1;
    return 0;
}

int BrowseList::rowNearest(const Position& pos) const
{
    for (size_t i = 0; i < page_.size(); ++i)
        if (comparePositions(rowPosition(page_[i]), pos) > 0)
            return static_cast<int>(i) + 1;
    return static_cast<int>(page_.size());
}

void BrowseList::seekRecord()
{
    control_->setWaitCursor(true);
    emptyPage();
    const Position current = ctx_->position(params_.table, params_.key);
    if (current.find_first_not_of(' ') != Position::npos)
        ctx_->setAtPosition(params_.table, params_.key, current);
    else
        ctx_->setAtKey(params_.table, params_.key);

    // The first record in range is the one found, and the first row of the page: the fill goes
    // on from it, in the same QUICKSCAN bracket as the search.
    locatedPosition_.clear();
    std::int64_t locatedId = 0;
    rowsToRead_ = pageSize();
    setFixedThumb(50);
    beginQuickScan();
    if (ctx_->next(params_.table) == NoError && rangeCheck()) {
        locatedPosition_ = ctx_->position(params_.table, params_.key);
        page_.push_back(spareRow());
        fillRow(page_.back(), rowValues());
        locatedId = page_.back().id;
        --rowsToRead_;
    }
    appendRows();
    if (rowsToRead_ != 0) {
        setFixedThumb(100);
        if (!page_.empty())
            stepPast(page_.front(), true, rowsToRead_);
        else
            rangeEnd();
        prependRows();
        if (rowsToRead_ != 0)
            setFixedThumb(0);
    }
    showPage();
    if (page_.empty()) {
        emptied();
        control_->setWaitCursor(false);
        return;
    }
    control_->setEnabled(true);
    int row = static_cast<int>(page_.size());
    if (!locatedPosition_.empty()) {
        for (size_t i = 0; i < page_.size(); ++i)
            if (page_[i].id == locatedId && rowPosition(page_[i]) == locatedPosition_) {
                row = static_cast<int>(i) + 1;
                break;
            }
    }
    control_->highlight(row);
    loadBufferFromRow(row);
    control_->setWaitCursor(false);
}

void BrowseList::typeAhead(char32_t c)
{
    if (c == U' ' || page_.empty())
        return;
    if (!params_.rangeField) {
        ctx_->setStart(params_.table, params_.key);
    } else {
        setRangeItem(U' '); // blank
        ctx_->setAtKey(params_.table, params_.key);
    }
    Text& locate = ctx_->field(params_.locateField); // the character, then spaces
    locate.assign(static_cast<size_t>(std::max(fieldWidth(params_.locateField), 0)), U' ');
    if (!locate.empty())
        locate.front() = c;
    ctx_->forget(params_.table);
    seekRecord();
}

void BrowseList::postNewSelection()
{
    if (selectionPending_)
        return;
    selectionPending_ = true;
    control_->postNewSelection();
}

void BrowseList::lineUp()
{
    if (page_.empty())
        return;
    const int h = highlightedRow();
    if (h > 1) {
        control_->highlight(h - 1);
    } else {
        stepPast(page_.front(), true, 1);
        rowsToRead_ = 1;
        prependRows();
        setFixedThumb(rowsToRead_ != 0 ? 0 : 50);
        showPage();
        control_->highlight(1);
    }
    postNewSelection();
}

void BrowseList::lineDown()
{
    if (page_.empty())
        return;
    const int h = highlightedRow();
    const int last = static_cast<int>(page_.size());
    if (h < last) {
        control_->highlight(h + 1);
    } else {
        stepPast(page_.back(), false, 1);
        rowsToRead_ = 1;
        appendRows();
        setFixedThumb(rowsToRead_ != 0 ? 100 : 50);
        showPage();
        control_->highlight(static_cast<int>(page_.size()));
    }
    postNewSelection();
}

void BrowseList::pageUp()
{
    if (page_.empty())
        return;
    const int h = highlightedRow();
    stepPast(page_.front(), true, pageSize());
    rowsToRead_ = pageSize();
    prependRows();
    showPage();
    if (rowsToRead_ != 0)
        control_->highlight(std::max(1, h - rowsToRead_));
    setFixedThumb(rowsToRead_ == 0 ? 50 : 0);
    postNewSelection();
}

void BrowseList::pageDown()
{
    if (page_.empty())
        return;
    const int h = highlightedRow();
    stepPast(page_.back(), false, pageSize());
    rowsToRead_ = pageSize();
    appendRows();
    showPage();
    if (rowsToRead_ != 0)
        control_->highlight(std::min(static_cast<int>(page_.size()), h + rowsToRead_));
    setFixedThumb(rowsToRead_ == 0 ? 50 : 100);
    postNewSelection();
}

void BrowseList::toTop()
{
    if (page_.empty())
        return;
    emptyPage();
    reloadPage();
    control_->highlight(1);
    setFixedThumb(0);
    postNewSelection();
}

void BrowseList::toBottom()
{
    if (page_.empty())
        return;
    control_->setWaitCursor(true);
    emptyPage();
    rangeEnd();
    rowsToRead_ = pageSize();
    prependRows();
    showPage();
    if (page_.empty())
        emptied(); // everything went meanwhile
    else
        control_->highlight(static_cast<int>(page_.size()));
    setFixedThumb(static_cast<int>(page_.size()) < pageSize() ? 0 : 100);
    control_->setWaitCursor(false);
    postNewSelection();
}

void BrowseList::thumbReleased(int pos)
{
    if (page_.empty())
        return;
    if (pos <= 1) {
        toTop();
        return;
    }
    if (pos >= 100) {
        toBottom();
        return;
    }
    if (params_.thumb == ThumbMode::Fixed)
        return;
    ctx_->set(params_.locateField, T(ThumbPrefixes[static_cast<size_t>(pos - 1)]));
    seekRecord();
    postNewSelection();
}

bool BrowseList::newSelection()
{
    selectionPending_ = false;
    if (page_.empty())
        return false;
    loadBufferFromRow(highlightedRow());
    if (params_.thumb == ThumbMode::Distribution)
        thumbPos_ = distributionThumb(fieldOf(*ctx_, params_.locateField));
    return true;
}

void BrowseList::removeHighlightedRow()
{
    const int h = highlightedRow();
    if (h == 0)
        return;
    page_.erase(page_.begin() + (h - 1));
    showPage();
}

void BrowseList::clearPage()
{
    emptyPage();
    showPage();
}

Position BrowseList::highlightedPosition() const
{
    const int h = highlightedRow();
    return h == 0 ? Position() : rowPosition(page_[static_cast<size_t>(h - 1)]);
}

bool BrowseList::rereadHighlighted()
{
    if (page_.empty())
        return false;
    // The row's position was taken when its record was read: it reads that record or none.
    return ctx_->regetExact(params_.table, highlightedPosition()) == NoError;
}

void BrowseList::loadSeenRecord()
{
    const int h = highlightedRow();
    if (h == 0)
        return;
    const Row& r = page_[static_cast<size_t>(h - 1)];
    // By identity alone: a record whose key another station changed is still the one to compare.
    ctx_->reget(params_.table, rowPosition(r));
    seenRecordInto(r, ctx_->rec(params_.table));
}

Position BrowseList::currentPosition() const
{
    return ctx_->position(params_.table, params_.key);
}

void BrowseList::quickScanPair()
{
    ctx_->option(params_.table, QuickScanOn);
    ctx_->option(params_.table, QuickScanOff);
}

bool BrowseList::topRowInRange() const
{
    if (page_.empty() || !params_.rangeField)
        return true;
    const auto it = std::find_if(params_.rowFields.begin(), params_.rowFields.end(), [&](const FieldRef& f) {
        return f.table == params_.rangeField->table && f.field == params_.rangeField->field;
    });
    if (it == params_.rowFields.end())
        return true;
    const Text& value = page_.front().fields[static_cast<size_t>(it - params_.rowFields.begin())];
    return trimmed(folded(value)) == trimmed(folded(ctx_->field(TableId::Projects, PRJ::PROJECTNAME)));
}

} // namespace qb
