#include "ui/window_layout.h"

#include <QFont>
#include <QFontDatabase>

namespace qb {

namespace {

struct FaceMapping {
    const char* layoutFace;
    const char* family;
    QFont::StyleHint hint;
};

// The faces the layouts name, and what stands in for them here. Arial and Times New Roman go to
// their metric-compatible faces so that texts keep the width the layouts were drawn for; Fixedsys
// to a named fixed-pitch face with bold and italic: the desktop's "monospace" may be any face (Noto
// Sans Mono, for one, does not declare itself fixed-pitch and has no italic).
constexpr FaceMapping kFaces[] = {
    {"MS Sans Serif", "Sans", QFont::SansSerif},
    {"Fixedsys", "Liberation Mono", QFont::Monospace},
    {"Arial", "Liberation Sans", QFont::SansSerif},
    {"Times New Roman", "Liberation Serif", QFont::Serif},
};

QString familyFor(const QString& face, QFont::StyleHint& hint)
{
    for (const auto& m : kFaces) {
        if (face.compare(QLatin1String(m.layoutFace), Qt::CaseInsensitive) != 0)
            continue;
        hint = m.hint;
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
