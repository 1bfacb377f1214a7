#include "store/position.h"

#include <charconv>
#include <string_view>

namespace qb {

std::string keyText(const Text& field)
{
    Text f = folded(field);
    while (!f.empty() && (f.back() == U' ' || f.back() == U'\0'))
        f.pop_back();
    return toUtf8(f);
}

// "<key>;<id>" then ";<bytes>:<value>" per key field; lengths make any value safe to carry.
std::string encodePosition(const PositionParts& p)
{
    std::string out = std::to_string(p.key) + ";" + std::to_string(p.id);
    for (const auto& v : p.values)
        out += ";" + std::to_string(v.size()) + ":" + v;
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
