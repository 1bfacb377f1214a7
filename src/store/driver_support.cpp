#include "store/driver_support.h"

#include "store/position.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace qb::driver {

namespace {

// A reader asks for what it shows: a page, not a table.
constexpr int MaxAheadRows = 1000;

} // namespace

int notAvailable(TableError& err)
{
    err.set(RecordNotAvailable);
    return RecordNotAvailable;
}

int refuse(TableError& err, const std::string& text)
{
    err.set(DriverFailure);
    err.text = text;
    err.driverCode = std::string(1, '0'); // not a literal: GCC 12 warns wrongly (-Wrestrict) on one here
    return DriverFailure;
}

bool validKey(const TableDef& def, int key)
{
    return key >= 0 && static_cast<size_t>(key) < def.keys.size();
}

std::string columnName(const std::string& fieldName)
{
    const auto colon = fieldName.find(':');
    std::string out = colon == std::string::npos ? fieldName : fieldName.substr(colon + 1);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int checkRecord(const TableDef& def, const RecordBuffer& rec, TableError& err)
{
    if (rec.fields.size() != def.fields.size())
        return refuse(err, "record does not match the layout of " + def.name);
    for (size_t i = 0; i < def.fields.size(); ++i)
        if (trimmed(rec.fields[i]).size() > static_cast<size_t>(def.fields[i].width))
            return refuse(err, "value longer than field " + def.fields[i].name);
    if (!def.memoName.empty() && trimmed(rec.memo).size() > static_cast<size_t>(def.memoWidth))
        return refuse(err, "value longer than memo " + def.memoName);
    return 0;
}

std::vector<std::string> keyValues(const TableDef& def, int key, const RecordBuffer& rec)
{
    std::vector<std::string> out;
    out.reserve(def.keys[static_cast<size_t>(key)].fields.size());
    for (int f : def.keys[static_cast<size_t>(key)].fields)
        out.push_back(keyText(rec.fields[static_cast<size_t>(f)]));
    return out;
}

void assignPadded(Text& out, std::string_view utf8, int width)
{
    const auto w = static_cast<size_t>(width);
    // Plain ASCII that fits, the common case, is widened in one pass; anything else is decoded.
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    unsigned char high = 0;
    for (size_t i = 0; i < n; ++i)
        high |= p[i];
    if (n > w || high >= 0x80) {
        out = fitted(fromUtf8(utf8), width);
        return;
    }
    out.resize(w);
    char32_t* o = out.data();
    for (size_t i = 0; i < n; ++i)
        o[i] = p[i];
    std::fill(o + n, o + w, U' ');
}

Position position(const TableDef& def, const Cursor& c, int key, const RecordBuffer& rec)
{
    Position out;
    position(def, c, key, rec, out);
    return out;
}

void position(const TableDef& def, const Cursor& c, int key, const RecordBuffer& rec, Position& out)
{
    if (c.current == 0 || !validKey(def, key) || rec.fields.size() != def.fields.size()) {
        out.clear();
        return;
    }
    // Every row a page reads takes its position here: written straight out.
    PositionWriter w(out, key, c.current);
    for (int f : def.keys[static_cast<size_t>(key)].fields)
        w.keyValue(rec.fields[static_cast<size_t>(f)]);
}

void dropAhead(Cursor& c)
{
    c.aheadNext = c.aheadEnd = 0;
}

void take(Cursor::Ahead& row, Cursor& c, int key, RecordBuffer& rec)
{
    // Field by field, so that the record's own strings stay where callers may hold them.
    if (rec.fields.size() == row.record.fields.size()) {
        for (size_t i = 0; i < rec.fields.size(); ++i)
            rec.fields[i].swap(row.record.fields[i]);
        rec.memo.swap(row.record.memo);
    } else {
        rec = row.record;
    }
    c.mode = Cursor::Mode::OnRecord;
    c.key = key;
    c.keyValues.swap(row.keyValues);
    c.id = c.current = row.id;
}

bool takeAhead(Cursor& c, RecordBuffer& rec, bool forward, std::uint64_t stamp)
{
    if (!c.quickScan || c.aheadNext >= c.aheadEnd || c.aheadForward != forward || c.aheadStamp != stamp ||
        c.mode != Cursor::Mode::OnRecord)
        return false;
    take(c.ahead[c.aheadNext++], c, c.key, rec);
    return true;
}

void keepAhead(Cursor& c, std::size_t n, bool forward, std::uint64_t stamp)
{
    c.aheadNext = 1;
    c.aheadEnd = n;
    c.aheadForward = forward;
    c.aheadStamp = stamp;
}

void option(Cursor& c, const std::string& text)
{
    // Every fill of a list sends the hint twice, as written here.
    if (text == "QUICKSCAN=on" || text == "QUICKSCAN=off") {
        c.quickScan = text.size() == 12;
        if (!c.quickScan)
            c.aheadRows = 0;
        dropAhead(c);
        return;
    }
    std::string t;
    for (char ch : text)
        if (ch != ' ')
            t += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    static constexpr std::string_view Rows = "READAHEAD=";
    if (t == "QUICKSCAN=ON") {
        c.quickScan = true;
    } else if (t == "QUICKSCAN=OFF") {
        c.quickScan = false;
        c.aheadRows = 0;
    } else if (t.starts_with(Rows)) {
        int n = 0;
        const char* end = t.data() + t.size();
        const auto r = std::from_chars(t.data() + Rows.size(), end, n);
        if (r.ec != std::errc() || r.ptr != end || n < 1)
            return;
        c.aheadRows = std::min(n, MaxAheadRows);
    } else {
        return;
    }
    dropAhead(c);
}

int readAheadLimit(const Cursor& c, int batch)
{
    if (!c.quickScan)
        return 1;
    return c.aheadRows > 0 ? c.aheadRows : batch;
}

} // namespace qb::driver
