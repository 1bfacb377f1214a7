#pragma once
// Field text at the Qt edge: to and from QString. The store's own interface has no Qt in it; code
// that includes this header links QtCore itself.
#include "store/text.h"

#include <QList>
#include <QString>

namespace qb {

// By hand: Qt's own conversion drops a leading U+FEFF as a byte-order mark, but in a field it is a
// character like any other and must come back as it was stored.
inline QString toQString(const Text& value)
{
    QString out(static_cast<qsizetype>(value.size()) * 2, Qt::Uninitialized);
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    char16_t* const start = p;
    for (char32_t c : value) {
        if (c < 0x10000) {
            *p++ = static_cast<char16_t>(c);
        } else if (c <= 0x10FFFF) {
            *p++ = QChar::highSurrogate(c);
            *p++ = QChar::lowSurrogate(c);
        } else {
            *p++ = 0xFFFD;
        }
    }
    out.truncate(p - start);
    return out;
}

inline QString trimmedQ(const Text& value)
{
    return toQString(trimmed(value));
}

inline Text fromQString(const QString& value)
{
    const auto ucs4 = value.toUcs4();
    return Text(ucs4.begin(), ucs4.end());
}

} // namespace qb
