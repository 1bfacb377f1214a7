#include "ui/accessibility.h"

#include "ui/help_browser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <map>
#include <string>

namespace qb {

namespace {

// The role follows the window as it is now: a form is made a dialog after it was built.
class TopLevelAccessible final : public QAccessibleWidget {
public:
    explicit TopLevelAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}
    QAccessible::Role role() const override { return static_cast<QAccessible::Role>(windowRole(widget())); }
};

// A control of ours that hands its focus to an inner one (a list to its view): the inner one is
// where a screen reader lands; the outer one only holds it, and is no stop of its own.
class FocusHolderAccessible final : public QAccessibleWidget {
public:
    explicit FocusHolderAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Grouping) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = false;
        s.focused = false;
        return s;
    }
};

std::map<std::string, AccessibleMaker, std::less<>>& added()
{
    static std::map<std::string, AccessibleMaker, std::less<>> makers;
    return makers;
}

// Qt asks for each class of an object, the most derived first; a plain top-level QWidget (our
// windows, the clipboard viewer) would otherwise be a "filler" with no role of a window.
QAccessibleInterface* ourInterfaces(const QString& key, QObject* object)
{
    if (const auto it = added().find(key.toStdString()); it != added().end())
        return it->second(object);
    if (key == QLatin1String("qb::HelpBrowser"))
        return helpDocumentAccessible(static_cast<HelpBrowser*>(object));
    auto* w = qobject_cast<QWidget*>(object);
    if (w && !w->isWindow() && w->focusProxy() && key.startsWith(QLatin1String("qb::")) &&
        key == QLatin1String(object->metaObject()->className()))
        return new FocusHolderAccessible(w);
    if (key != QLatin1String("QWidget"))
        return nullptr;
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

void addAccessibleInterface(const char* className, AccessibleMaker make)
{
    installAccessibility();
    added()[className] = make;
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
