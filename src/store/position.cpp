#include "store/position.h"

#include <charconv>
#include <string_view>

namespace qb {

std::string keyText(const Text& field)
{
    size_t end = field.size();
    while (end > 0 && (field[end - 1] == U' ' || field[end - 1] == U'\0'))
        --end;
    // Plain ASCII, the common case, is folded as it is written out: every page read forms the
    // positions of its rows from these.
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        const char32_t c = field[i];
        if (c >= 0x80) {
            Text f = folded(field);
            while (!f.empty() && (f.back() == U' ' || f.back() == U'\0'))
                f.pop_back();
            return toUtf8(f);
        }
        out += static_cast<char>(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
    }
    return out;
}

// "<key>;<id>" then ";<bytes>:<value>" per key field; lengths make any value safe to carry.
PositionWriter::PositionWriter(int key, std::int64_t id)
{
    out_.reserve(64);
    number(key);
    out_ += ';';
    number(id);
}

void PositionWriter::number(std::int64_t n)
{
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

std::string encodePosition(const PositionParts& p)
{
    PositionWriter w(p.key, p.id);
    for (const auto& v : p.values)
        w.value(v);
    return w.take();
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
    // A row may keep the position padded; no key value ends in a space, so padding is never part
    // of the last value.
    std::string_view s(pos);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    PositionParts p;
    if (!parseNumber(s, ';', p.key) || p.key < 0 || !parseNumber(s, ';', p.id) || p.id <= 0)
        return std::nullopt;
    while (!s.empty()) {
        size_t len = 0;
        if (!parseNumber(s, ':', len) || len > s.size())
            return std::nullopt;
        p.values.emplace_back(s.substr(0, len));
        s.remove_prefix(len);
        if (s.empty())
            break;
        if (s.front() != ';' || s.size() == 1)
            return std::nullopt;
        s.remove_prefix(1);
    }
    return p;
}

bool isBlankPosition(const Position& pos)
{
    return pos.find_first_not_of(' ') == std::string::npos;
}

} // namespace qb
