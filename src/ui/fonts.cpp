#include "ui/window_layout.h"

#include <QFont>
#include <QFontDatabase>

namespace qb {

namespace {

struct FaceMapping {
    const char* layoutFace;
    const char* family; // empty: the system's face for the hint
    QFont::StyleHint hint;
};

// The faces the layouts name, and what stands in for them here. Arial and Times New Roman go to
// their metric-compatible faces so that texts keep the width the layouts were drawn for.
constexpr FaceMapping kFaces[] = {
    {"MS Sans Serif", "Sans", QFont::SansSerif},
    {"Fixedsys", "", QFont::Monospace},
    {"Arial", "Liberation Sans", QFont::SansSerif},
    {"Times New Roman", "Liberation Serif", QFont::Serif},
};

QString familyFor(const QString& face, QFont::StyleHint& hint)
{
    for (const auto& m : kFaces) {
        if (face.compare(QLatin1String(m.layoutFace), Qt::CaseInsensitive) != 0)
            continue;
        hint = m.hint;
        if (*m.family == '\0')
            return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        // The real face, where installed, wins over its stand-in.
        if (QFontDatabase::hasFamily(face))
            return face;
        return QLatin1String(m.family);
    }
    hint = QFont::AnyStyle;
    return face;
}

} // namespace

QFont makeFont(const FontSpec& spec)
{
    QFont::StyleHint hint = QFont::AnyStyle;
    QFont font(familyFor(spec.face, hint));
    font.setStyleHint(hint);
    if (hint == QFont::Monospace)
        font.setFixedPitch(true);
    font.setPointSize(spec.points > 0 ? spec.points : 8);
    font.setBold(spec.bold);
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    return font;
}

} // namespace qb
