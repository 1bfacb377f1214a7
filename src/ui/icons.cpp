/*
 * Turns the icon names used in layouts into icons and puts them on labels. A name from a fixed
 * table, matched without regard to case, gives the desktop theme's icon with a bundled SVG drawing
 * as its fallback; any other name is tried as a picture file. namedIcon() keeps the table's icons
 * in one cache for the whole program, and setImage() goes through it. The bundled drawings come
 * from an icon engine whose copies share one renderer and one store of finished pixmaps.
 */
#include "ui/window_layout.h"

#include "store/database_files.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <map>
#include <memory>
#include <tuple>

// The drawings live in a static library: their resource has to be pulled in by name.
static void loadIconResource()
{
    // The macro declares a function of the global namespace, so it cannot be expanded inside
    // namespace qb; hence this helper stands before it.
    Q_INIT_RESOURCE(icons);
}

namespace qb {

namespace {

struct IconName {
    const char* ico;   // as the layouts name it
    const char* theme; // freedesktop icon name
    const char* ours;  // bundled drawing
};

// The order of the rows is the order in which namedIconNames() lists them.
constexpr IconName kIcons[] = {
    {"ADD.ICO", "list-add", "add.svg"},
    {"EDIT.ICO", "document-edit", "edit.svg"},
    {"TRASH.ICO", "edit-delete", "trash.svg"},
    {"PRINT.ICO", "document-print", "print.svg"},
    {"EXIT.ICO", "application-exit", "exit.svg"},
    {"SELECT.ICO", "object-select", "select.svg"},
    {"OK.ICO", "dialog-ok", "ok.svg"},
    {"CANCEL.ICO", "dialog-cancel", "cancel.svg"},
    {"SEARCH.ICO", "edit-find", "search.svg"},
    {"STK_NOTE.ICO", "x-office-document", "stk_note.svg"},
    {"TOCLPBRD.ICO", "edit-copy", "toclpbrd.svg"},
    {"CODEFRAG.ICO", "text-x-script", "codefrag.svg"},
    {"HELPID.ICO", "help-contents", "helpid.svg"},
    {"PROCS.ICO", "system-run", "procs.svg"},
    {"ICONS.ICO", "image-x-generic", "icons.svg"},
    {"DICTNRY.ICO", "accessories-dictionary", "dictnry.svg"},
    {"CLIPBRD.ICO", "edit-paste", "clipbrd.svg"},
    {"FILE.ICO", "system-file-manager", "file.svg"},
    {"HELP.ICO", "help-browser", "help.svg"},
    {"NOTEPAD.ICO", "accessories-text-editor", "notepad.svg"},
    {"COPYRGT.ICO", "", "copyrgt.svg"},
    {"TOOLS.ICO", "applications-system", "tools.svg"},
};

// Our drawings: parsed once, on first use, and each size drawn once. (Qt's own SVG icon engine
// parses a file when the icon is made and again for every size.)
class DrawnIconEngine final : public QIconEngine {
public:
    explicit DrawnIconEngine(const QString& path) : shared_(std::make_shared<Shared>()) { shared_->path = path; }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The rectangle is in logical units. At a ratio of 2, a 32 x 32 rectangle asks for a 64 x
        // 64 pixmap and draws it into the 32 x 32 area, so the icon stays sharp.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * dpr, mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        if (size.isEmpty())
            return {};
        // The mode belongs to the key because the style alters the pixmap for it; the on/off state
        // does not, as both look the same here.
        const auto key = std::make_tuple(size.width(), size.height(), static_cast<int>(mode));
        auto& cache = shared_->pixmaps;
        if (const auto it = cache.find(key); it != cache.end())
            return it->second;
        QPixmap pm = draw(size);
        // The style and palette exist only with a QApplication; under a plainer application object
        // the normal drawing serves for the other modes too.
        if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QStyleOption opt;
            opt.palette = QApplication::palette();
            pm = QApplication::style()->generatedIconPixmap(mode, pm, &opt);
        }
        cache.emplace(key, pm);
        return pm;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height()); // the drawings are square
        return QSize(side, side);
    }

    // A nominal size, since the drawings scale freely; setImage() falls back on it when its caller
    // names no size.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(32, 32)}; }
    // The copy holds the same Shared object, so a cloned icon neither parses the file nor draws a
    // known size again.
    QIconEngine* clone() const override { return new DrawnIconEngine(*this); }
    QString key() const override { return QStringLiteral("QuillboxDrawnIcon"); }
    // Asking this already parses the drawing, as validity is known only from a loaded renderer.
    bool isNull() override { return !renderer().isValid(); }

private:
    struct Shared {
        QString path;
        std::unique_ptr<QSvgRenderer> renderer;
        std::map<std::tuple<int, int, int>, QPixmap> pixmaps;
    };

    QSvgRenderer& renderer()
    {
        if (!shared_->renderer)
            shared_->renderer = std::make_unique<QSvgRenderer>(shared_->path);
        return *shared_->renderer;
    }

    QPixmap draw(const QSize& size)
    {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The square drawing is centred in the longer direction: a 48 x 32 image gets a side of 32
        // and starts 8 pixels from the left.
        const int side = std::min(size.width(), size.height());
        renderer().render(&p, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side));
        // The painter has to let go of the image before the image is moved into the pixmap.
        p.end();
        return QPixmap::fromImage(std::move(img));
    }

    std::shared_ptr<Shared> shared_;
};

const IconName* findIcon(const QString& name)
{
    for (const auto& i : kIcons) {
        if (name.compare(QLatin1String(i.ico), Qt::CaseInsensitive) == 0)
            return &i;
    }
    return nullptr;
}

QIcon makeIcon(const QString& name)
{
    if (const IconName* i = findIcon(name)) {
        // The engine's path points into the resource, so the resource has to be registered before
        // anything is parsed.
        loadIconResource();
        QIcon ours(new DrawnIconEngine(QStringLiteral(":/qb/icons/") + QLatin1String(i->ours)));
        // A row without a theme name skips the theme lookup and uses the bundled drawing alone.
        if (*i->theme == '\0')
            return ours;
        return QIcon::fromTheme(QLatin1String(i->theme), ours);
    }
    // A picture file the user filed (an icon or bitmap of theirs).
    if (!name.isEmpty() && QFileInfo(name).isFile() && !isDatabaseFile(QFile::encodeName(name).toStdString())) {
        // QIcon accepts a file name without proving that the file is a picture, so it counts only
        // if it reports a size or loads as a pixmap. Otherwise the caller gets a null icon.
        QIcon picture(name);
        if (!picture.availableSizes().isEmpty() || !QPixmap(name).isNull())
            return picture;
    }
    return {};
}

// Our icons, made once. They go with the application object: pixmaps must not outlive it.
QHash<QString, QIcon>& iconCache()
{
    static QHash<QString, QIcon> cache;
    // The initialiser of a local static runs once, so the connection is made a single time. The
    // inner lambda calls iconCache() only when the application goes, long after this
    // initialisation has ended.
    static const bool released = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QObject::destroyed, [] { iconCache().clear(); });
        return true;
    }();
    Q_UNUSED(released);
    return cache;
}

} // namespace

QIcon namedIcon(const QString& icoName)
{
    QHash<QString, QIcon>& cache = iconCache();
    // Upper case makes "ok.ico" and "OK.ICO" share one entry, in line with the lookup in
    // findIcon().
    const QString key = icoName.toUpper();
    if (findIcon(icoName)) {
        const auto it = cache.constFind(key);
        if (it != cache.constEnd())
            return *it;
        return *cache.insert(key, makeIcon(icoName));
    }
    // Files may change on disk, so only our own names are kept.
    return makeIcon(icoName);
}

QStringList namedIconNames()
{
    QStringList names;
    for (const auto& i : kIcons)
        names << QLatin1String(i.ico);
    return names;
}

void setImage(QLabel* label, const QString& icoName, const QSize& size)
{
    if (!label)
        return;
    const QIcon icon = namedIcon(icoName);
    if (icon.isNull()) {
        label->clear();
        return;
    }
    // An empty size means the icon's own: the first size it offers, or 32 x 32 if it offers none.
    QSize want = size;
    if (want.isEmpty()) {
        const QList<QSize> sizes = icon.availableSizes();
        want = sizes.isEmpty() ? QSize(32, 32) : sizes.constFirst();
    }
    label->setPixmap(icon.pixmap(want, label->devicePixelRatioF()));
}

} // namespace qb
