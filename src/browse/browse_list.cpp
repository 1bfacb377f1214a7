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

} // namespace

const std::array<const char*, 100> ThumbPrefixes = makePrefixes();

int distributionThumb(const Text& locateValue)
{
    const bool ascii = isAscii(locateValue);
    Text other;
    const Text& value = ascii ? locateValue : (other = folded(locateValue));
    auto upper = [ascii](char32_t c) { return ascii && c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; };
    const auto& prefixes = thumbPrefixTexts();
    for (size_t i = 0; i < prefixes.size(); ++i) {
        // The prefix against the folded value, both as if padded with spaces to equal length.
        const Text& p = prefixes[i];
        const size_t n = std::max(p.size(), value.size());
        int cmp = 0;
        for (size_t k = 0; k < n && cmp == 0; ++k) {
            const char32_t cp = k < p.size() ? p[k] : U' ';
            const char32_t cv = k < value.size() ? upper(value[k]) : U' ';
            if (cp != cv)
                cmp = cp < cv ? -1 : 1;
        }
        if (cmp >= 0) {
            const int entry = static_cast<int>(i) + 1;
            if (entry == 1)
                return 0;
            return entry;
        }
    }
    return 100;
}

BrowseList::BrowseList(Context& ctx, ListParams params, ListControl& control)
    : ctx_(&ctx), params_(std::move(params)), control_(&control)
{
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
    fillRow(row);
    return row;
}

void BrowseList::fillRow(Row& row)
{
    row.fields.resize(params_.rowFields.size());
    for (size_t i = 0; i < params_.rowFields.size(); ++i)
        row.fields[i] = fieldOf(*ctx_, params_.rowFields[i]);
    // As Context::position gives it, written into the row's own room.
    currentPositionInto(row.position);
    row.record = ctx_->rec(params_.table);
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
    const Row& r = page_[static_cast<size_t>(row - 1)];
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
    bool reachedEnd = false, gaveUpEdge = false;
    while (rowsToRead_ != 0) {
        if ((forward ? ctx_->next(params_.table) : ctx_->previous(params_.table)) != NoError) {
            reachedEnd = true;
            break;
        }
        if (!rangeCheck()) {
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
        fillRow(fresh_.back());
    }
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
void BrowseList::stepPast(const Position& pos, bool backward, int following)
{
    if (following > 1)
        beginQuickScan(following + 1); // the step's own record, then the fill
    ctx_->setAtPosition(params_.table, params_.key, pos);
    const int rc = backward ? ctx_->previous(params_.table) : ctx_->next(params_.table);
    if (rc == NoError && (currentPositionInto(stepped_), stepped_ != pos))
        ctx_->setAtPosition(params_.table, params_.key, pos);
}

void BrowseList::setFixedThumb(int pos)
{
    if (params_.thumb == ThumbMode::Fixed)
        thumbPos_ = pos;
}

void BrowseList::showPage()
{
    // The shown rows are kept from page to page, their texts overwritten in place.
    const size_t n = static_cast<size_t>(std::max(params_.shownFields, 0));
    shown_.resize(page_.size());
    for (size_t i = 0; i < page_.size(); ++i) {
        const auto& f = page_[i].fields;
        shown_[i].assign(f.begin(), f.begin() + static_cast<long>(std::min(n, f.size())));
    }
    control_->setRows(shown_);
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
        oldTop = page_.front().position;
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
            stepPast(page_.front().position, true, rowsToRead_);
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
    const Position was = highlightedPosition();
    // A page that begins at the range's start keeps beginning there: a record saved before its top
    // row shows.
    if (atStart_)
        emptyPage();
    reload(false);
    if (page_.empty() || isBlankPosition(was))
        return;
    int row = rowOfRecord(was);
    if (row == 0 && static_cast<int>(page_.size()) >= pageSize() && comparePositions(was, page_.back().position) > 0) {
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
        row = rowOfRecord(was);
    }
    if (row == 0)
        row = rowNearest(was);
    control_->highlight(row);
    loadBufferFromRow(row);
    if (params_.thumb == ThumbMode::Distribution)
        thumbPos_ = distributionThumb(fieldOf(*ctx_, params_.locateField));
}

int BrowseList::rowOfRecord(const Position& pos) const
{
    PositionParts wanted, at;
    if (!decodePosition(pos, wanted))
        return 0;
    for (size_t i = 0; i < page_.size(); ++i)
        if (decodePosition(page_[i].position, at) && at.id == wanted.id)
            return static_cast<int>(i) + 1;
    return 0;
}

int BrowseList::rowNearest(const Position& pos) const
{
    for (size_t i = 0; i < page_.size(); ++i)
        if (comparePositions(page_[i].position, pos) > 0)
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
    rowsToRead_ = pageSize();
    setFixedThumb(50);
    beginQuickScan();
    if (ctx_->next(params_.table) == NoError && rangeCheck()) {
        locatedPosition_ = ctx_->position(params_.table, params_.key);
        page_.push_back(spareRow());
        fillRow(page_.back());
        --rowsToRead_;
    }
    appendRows();
    if (rowsToRead_ != 0) {
        setFixedThumb(100);
        if (!page_.empty())
            stepPast(page_.front().position, true, rowsToRead_);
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
            if (page_[i].position == locatedPosition_) {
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
        stepPast(page_.front().position, true, 1);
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
        stepPast(page_.back().position, false, 1);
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
    stepPast(page_.front().position, true, pageSize());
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
    stepPast(page_.back().position, false, pageSize());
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
    return h == 0 ? Position() : page_[static_cast<size_t>(h - 1)].position;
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
    ctx_->reget(params_.table, r.position);
    ctx_->rec(params_.table) = r.record;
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
