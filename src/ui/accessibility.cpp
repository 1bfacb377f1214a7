#include "ui/accessibility.h"

#include "ui/help_browser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace qb {

namespace {

// The role follows the window as it is now: a form is made a dialog after it was built.
class TopLevelAccessible final : public QAccessibleWidget {
public:
    explicit TopLevelAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}
    QAccessible::Role role() const override { return static_cast<QAccessible::Role>(windowRole(widget())); }
};

// Qt asks for each class of an object, the most derived first; a plain top-level QWidget (our
// windows, the clipboard viewer) would otherwise be a "filler" with no role of a window.
QAccessibleInterface* ourInterfaces(const QString& key, QObject* object)
{
    if (key == QLatin1String("qb::HelpBrowser"))
        return helpDocumentAccessible(static_cast<HelpBrowser*>(object));
    if (key != QLatin1String("QWidget"))
        return nullptr;
    auto* w = qobject_cast<QWidget*>(object);
    if (!w || !w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
        return nullptr;
    return new TopLevelAccessible(w);
}

} // namespace

int windowRole(const QWidget* w)
{
    const Qt::WindowType type = w->windowType();
    if (type == Qt::Dialog || type == Qt::Sheet || w->windowModality() != Qt::NonModal)
        return QAccessible::Dialog;
    return QAccessible::Window;
}

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&ourInterfaces);
        return true;
    }();
    (void)installed;
}

} // namespace qb
