#include "store/position.h"

#include <charconv>
#include <string_view>

namespace qb {

namespace {

// A key field without its trailing padding (spaces, and the nulls of a lowest range value): how
// many characters and UTF-8 bytes it has, and whether it folds by hand. Plain ASCII does, and so do
// the private-use planes, which have no case and hold the highest range value.
struct KeyExtent {
    size_t chars = 0;
    size_t bytes = 0;
    bool simple = true;
};

bool caseless(char32_t c)
{
    return c >= 0xF0000 && c <= 0x10FFFF;
}

KeyExtent keyExtent(const Text& field)
{
    KeyExtent k;
    size_t end = field.size();
    while (end > 0 && (field[end - 1] == U' ' || field[end - 1] == U'\0'))
        --end;
    k.chars = k.bytes = end;
    for (size_t i = 0; i < end && k.simple; ++i) {
        if (field[i] < 0x80)
            continue;
        k.simple = caseless(field[i]);
        k.bytes += 3;
    }
    return k;
}

void appendSimpleFolded(std::string& out, const Text& field, const KeyExtent& k)
{
    const size_t at = out.size();
    out.resize(at + k.bytes);
    char* p = out.data() + at;
    for (size_t i = 0; i < k.chars; ++i) {
        const char32_t c = field[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

std::string slowKeyText(const Text& field)
{
    Text f = folded(field);
    while (!f.empty() && (f.back() == U' ' || f.back() == U'\0'))
        f.pop_back();
    return toUtf8(f);
}

} // namespace

std::string keyText(const Text& field)
{
    // Plain ASCII, the common case, is folded as it is written out: every write and every seek
    // forms its key values from these.
    const KeyExtent k = keyExtent(field);
    if (!k.simple)
        return slowKeyText(field);
    std::string out;
    appendSimpleFolded(out, field, k);
    return out;
}

// "<key>;<id>" then ";<bytes>:<value>" per key field; lengths make any value safe to carry.
PositionWriter::PositionWriter(std::string& out, int key, std::int64_t id) : out_(out)
{
    out_.clear();
    number(key);
    out_ += ';';
    number(id);
}

void PositionWriter::number(std::int64_t n)
{
    // Keys and the lengths of key values: one or two digits.
    if (n >= 0 && n < 100) {
        if (n >= 10)
            out_ += static_cast<char>('0' + n / 10);
        out_ += static_cast<char>('0' + n % 10);
        return;
    }
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    out_.append(digits, r.ptr);
}

void PositionWriter::value(std::string_view v)
{
    out_ += ';';
    number(static_cast<std::int64_t>(v.size()));
    out_ += ':';
    out_ += v;
}

void PositionWriter::keyValue(const Text& field)
{
    const KeyExtent k = keyExtent(field);
    if (!k.simple) {
        value(slowKeyText(field));
        return;
    }
    // Every row a page reads takes its position from here.
    out_ += ';';
    number(static_cast<std::int64_t>(k.bytes));
    out_ += ':';
    appendSimpleFolded(out_, field, k);
}

std::string encodePosition(const PositionParts& p)
{
    std::string out;
    PositionWriter w(out, p.key, p.id);
    for (const auto& v : p.values)
        w.value(v);
    return out;
}

namespace {

template <typename T> bool parseNumber(std::string_view& s, char stop, T& out)
{
    const auto end = s.find(stop);
    const auto text = s.substr(0, end);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty())
        return false;
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
    return true;
}

} // namespace

std::optional<PositionParts> decodePosition(const Position& pos)
{
    PositionParts p;
    if (!decodePosition(pos, p))
        return std::nullopt;
    return p;
}

bool decodePosition(const Position& pos, PositionParts& p)
{
    // A row may keep the position padded; no key value ends in a space, so padding is never part
    // of the last value.
    std::string_view s(pos);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (!parseNumber(s, ';', p.key) || p.key < 0 || !parseNumber(s, ';', p.id) || p.id <= 0)
        return false;
    size_t n = 0;
    while (!s.empty()) {
        size_t len = 0;
        if (!parseNumber(s, ':', len) || len > s.size())
            return false;
        if (p.values.size() <= n)
            p.values.emplace_back();
        p.values[n++].assign(s.substr(0, len));
        s.remove_prefix(len);
        if (s.empty())
            break;
        if (s.front() != ';' || s.size() == 1)
            return false;
        s.remove_prefix(1);
    }
    p.values.resize(n);
    return true;
}

bool isBlankPosition(const Position& pos)
{
    return pos.find_first_not_of(' ') == std::string::npos;
}

int comparePositions(const Position& a, const Position& b)
{
    PositionParts pa, pb;
    if (!decodePosition(a, pa) || !decodePosition(b, pb))
        return 0;
    // Key values compare byte by byte, as both engines order them; equal ones by identity.
    if (const int c = pa.values < pb.values ? -1 : pb.values < pa.values ? 1 : 0)
        return c;
    return pa.id < pb.id ? -1 : pa.id > pb.id ? 1 : 0;
}

} // namespace qb
