#include "ui/window_layout.h"

#include <QFont>
#include <QFontDatabase>

#include <array>
#include <atomic>
#include <iterator>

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

// Whether the real face of each mapping is installed: 0 not asked yet, 1 it is, 2 it is not. Pages
// may be drawn on another thread than the windows'.
std::array<std::atomic<int>, std::size(kFaces)> installed{};

QString familyFor(const QString& face, QFont::StyleHint& hint)
{
    for (size_t i = 0; i < std::size(kFaces); ++i) {
        const FaceMapping& m = kFaces[i];
        if (face.compare(QLatin1String(m.layoutFace), Qt::CaseInsensitive) != 0)
            continue;
        hint = m.hint;
        // The real face, where installed, wins over its stand-in. Asking is costly (the desktop's
        // font configuration resolves the name), and every window asks for the same few faces: each
        // is asked once.
        int known = installed[i].load(std::memory_order_relaxed);
        if (known == 0) {
            known = QFontDatabase::hasFamily(face) ? 1 : 2;
            installed[i].store(known, std::memory_order_relaxed);
        }
        return known == 1 ? face : QLatin1String(m.family);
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
