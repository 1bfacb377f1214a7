/*
 * Pads, trims, upper-cases and compares fixed-width text, and converts it to and from UTF-8.
 * Casing takes a short path for plain ASCII and goes through QString for anything else;
 * equalFolded builds folded copies only when it meets a character beyond ASCII.
 */
#include "store/text.h"

#include <algorithm>

// Unicode casing and UTF-8 decoding are QtCore's, so every backend folds keys alike.
#include "store/text_qstring.h"

namespace qb {

Text fitted(Text value, int width)
{
    // A negative width would become a huge size once cast to size_t, so it counts as zero.
    if (width < 0)
        width = 0;
    value.resize(static_cast<size_t>(width), U' ');
    return value;
}

void assignFitted(Text& out, const Text& value, int width)
{
    const size_t w = static_cast<size_t>(std::max(width, 0));
    // When both arguments are the same object nothing is copied, and the resize alone cuts or pads
    // it.
    if (&out != &value)
        out.assign(value, 0, w);
    out.resize(w, U' ');
}

Text trimmed(const Text& value)
{
    const auto end = value.find_last_not_of(U' ');
    // A blank or empty value has no last non-space character and gives an empty text.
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
    // The result may be longer than the input, since a sharp s becomes SS; callers cannot count on
    // the field's width here.
    return fromQString(toQString(value).toUpper());
}

bool equalFolded(const Text& a, const Text& b)
{
    // Trailing spaces are left out by counting, not copying, so "ab  " and "AB" both have length 2
    // and compare equal.
    size_t na = a.size(), nb = b.size();
    while (na > 0 && a[na - 1] == U' ')
        --na;
    while (nb > 0 && b[nb - 1] == U' ')
        --nb;
    auto upper = [](char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; };
    for (size_t i = 0; i < na && i < nb; ++i) {
        if (a[i] >= 0x80 || b[i] >= 0x80)
            return trimmed(folded(a)) == trimmed(folded(b)); // casing beyond ASCII can change lengths
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    if (na == nb)
        return true;
    // The longer one's rest may still fold away only if it is not ASCII.
    const Text& longer = na > nb ? a : b;
    // The longer text ends in a non-space, so a rest wholly in ASCII proves the two differ.
    for (size_t i = std::min(na, nb); i < std::max(na, nb); ++i)
        if (longer[i] >= 0x80)
            return trimmed(folded(a)) == trimmed(folded(b));
    return false;
}

std::string toUtf8(const Text& value)
{
    std::string out;
    out.reserve(value.size());
    for (char32_t c : value) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte holds the top bits and each following byte six more: U+00E9 becomes C3
            // A9.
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
    // A malformed sequence gives one U+FFFD for each byte it spoils.
    Text out;
    out.reserve(value.size());
    const auto* s = reinterpret_cast<const unsigned char*>(value.data());
    const size_t n = value.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
        // stray continuation byte.
        const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The least code point that needs each length. A longer form than necessary is refused: C0
        // 80 decodes to 0, below 0x80. Surrogates and values past 0x10FFFF are refused too.
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        out.push_back(ok ? cp : U'\uFFFD');
        // After a bad sequence only one byte is skipped, so a valid character right behind it
        // survives: C3 41 gives U+FFFD, then "A".
        i += ok ? len : 1;
    }
    return out;
}

} // namespace qb
