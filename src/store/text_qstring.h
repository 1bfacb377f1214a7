#pragma once
// Field text at the Qt edge: to and from QString. The store's own interface has no Qt in it; code
// that includes this header links QtCore itself.
#include "store/text.h"

#include <QList>
#include <QString>

namespace qb {

inline QString toQString(const Text& value)
{
    return QString::fromUcs4(value.data(), static_cast<qsizetype>(value.size()));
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
