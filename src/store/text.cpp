#include "store/text.h"

// Unicode casing and UTF-8 decoding are QtCore's, so every backend folds keys alike.
#include "store/text_qstring.h"

namespace qb {

Text fitted(Text value, int width)
{
    if (width < 0)
        width = 0;
    value.resize(static_cast<size_t>(width), U' ');
    return value;
}

Text trimmed(const Text& value)
{
    const auto end = value.find_last_not_of(U' ');
    return end == Text::npos ? Text() : value.substr(0, end + 1);
}

bool isBlank(const Text& value)
{
    return value.find_first_not_of(U' ') == Text::npos;
}

Text folded(const Text& value)
{
    // Plain ASCII is the common case; keep it off the QString round trip.
    bool ascii = true;
    for (char32_t c : value)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        Text out = value;
        for (auto& c : out)
            if (c >= U'a' && c <= U'z')
                c = c - U'a' + U'A';
        return out;
    }
    return fromQString(toQString(value).toUpper());
}

std::string toUtf8(const Text& value)
{
    std::string out;
    out.reserve(value.size());
    for (char32_t c : value) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

Text fromUtf8(std::string_view value)
{
    bool ascii = true;
    for (unsigned char c : value)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return Text(value.begin(), value.end());
    return fromQString(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

} // namespace qb
