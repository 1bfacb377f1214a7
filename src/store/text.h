#pragma once
// Fixed-width field text: Unicode code points, so a width counts characters, not bytes.
#include <string>
#include <string_view>

namespace qb {

using Text = std::u32string;

// The value cut or space-padded to exactly `width` characters.
Text fitted(Text value, int width);
// The same, into `out`, its room reused.
void assignFitted(Text& out, const Text& value, int width);
// Trailing spaces removed: how a value is shown and placed into texts.
Text trimmed(const Text& value);
bool isBlank(const Text& value);
// The same upper casing everywhere keys and ranges are compared.
Text folded(const Text& value);
// Whether two values are equal once folded and without their trailing spaces:
// trimmed(folded(a)) == trimmed(folded(b)), without making either.
bool equalFolded(const Text& a, const Text& b);

std::string toUtf8(const Text& value);
Text fromUtf8(std::string_view value);

// Field literal helper for tests and fixed texts: T("abc").
inline Text T(std::string_view ascii)
{
    return fromUtf8(ascii);
}

} // namespace qb
