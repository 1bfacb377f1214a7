#include "support/window_checks.h"

#include "platform/help.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

namespace qbtest {

QList<QWidget*> focusableControls(const qb::Window* w)
{
    QList<QWidget*> out;
    for (const qb::ControlSpec& c : w->spec().controls) {
        QWidget* control = w->control(c.number);
        if (!control || !control->isVisibleTo(w))
            continue;
        QWidget* taker = control->focusProxy() ? control->focusProxy() : control;
        if (taker->focusPolicy() & Qt::TabFocus)
            out << control;
    }
    return out;
}

bool helpShowsSection(const QString& keyword)
{
    QTextBrowser* b = qb::helpBrowser();
    if (!b || !b->isVisible())
        return false;
    QTextDocument* doc = b->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (!it.fragment().charFormat().anchorNames().contains(keyword))
                continue;
            const QRectF r = doc->documentLayout()->blockBoundingRect(block);
            const int top = b->verticalScrollBar()->value();
            return r.top() >= top - 1 && r.bottom() <= top + b->viewport()->height() + 1;
        }
    }
    return false;
}

} // namespace qbtest
