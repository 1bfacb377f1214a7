#include "ui/window_arrangement.h"

#include "ui/window_controls.h"

#include <QLabel>

#include <algorithm>
#include <limits>
#include <tuple>

namespace qb {

namespace {

bool isText(const ControlSpec& c)
{
    return c.kind == ControlKind::Prompt || c.kind == ControlKind::Display;
}

// The control that takes the focus for `w` (a list's inner view), or nullptr when it takes none by Tab.
QWidget* focusTaker(QWidget* w)
{
    QWidget* taker = w->focusProxy() ? w->focusProxy() : w;
    return (taker->focusPolicy() & Qt::TabFocus) ? taker : nullptr;
}

QString withoutColon(QString text)
{
    text = text.trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    return text;
}

// What the builder does once every control stands at its place: texts fitted to the room they
// have, prompts paired with the controls they label, lists named, the Tab order set.
class Arrangement {
public:
    Arrangement(const WindowSpec& spec, const std::map<int, QWidget*>& controls, const QFont& font)
        : spec_(spec), controls_(controls), unit_(dluToPixels(font, QSize(1, 1))),
          inside_(dluToPixels(font, QSize(spec.w, spec.h)))
    {
    }

    // No text runs into another control: a text that starts inside a control on its left begins
    // after it; a prompt too long for the room before the next control on its line is drawn
    // smaller (the texts of one group all at the size the tightest of them needs) and, in a face
    // far wider than the layouts were drawn for, cut with its whole text as tool tip; a display
    // never grows past that room (its tool tip shows what is cut).
    void fitTexts() const
    {
        for (const ControlSpec& c : spec_.controls)
            if (QLabel* l = text(c))
                clearLeft(c, l);
        std::map<int, qreal> groupSize;
        for (const ControlSpec& c : spec_.controls) {
            QLabel* l = text(c);
            if (!l || c.kind != ControlKind::Prompt)
                continue;
            QFont f = l->font();
            const qreal smallest = std::max<qreal>(6, f.pointSizeF() * 0.6);
            while (l->sizeHint().width() > room(c, l) && f.pointSizeF() - 0.5 >= smallest) {
                f.setPointSizeF(f.pointSizeF() - 0.5);
                l->setFont(f);
            }
            if (c.fitGroup) {
                auto [it, fresh] = groupSize.emplace(c.fitGroup, f.pointSizeF());
                if (!fresh)
                    it->second = std::min(it->second, f.pointSizeF());
            }
        }
        for (const ControlSpec& c : spec_.controls) {
            QLabel* l = text(c);
            if (!l)
                continue;
            if (const auto it = groupSize.find(c.fitGroup); c.fitGroup && it != groupSize.end()) {
                QFont f = l->font();
                f.setPointSizeF(it->second);
                l->setFont(f);
            }
            const int space = room(c, l);
            if (c.kind == ControlKind::Prompt && l->sizeHint().width() > space) {
                l->setToolTip(l->text());
                l->setText(l->fontMetrics().elidedText(l->text(), Qt::ElideRight, space));
            }
            l->setMaximumWidth(std::max(1, space));
            const int width = c.w > 0 ? l->width() : l->sizeHint().width();
            l->resize(std::min(width, space), c.h > 0 ? l->height() : l->sizeHint().height());
        }
    }

    // A prompt labels the nearest entry, notes box or list on its line to its right, or just below
    // it starting where it starts: its buddy for the mnemonic and the name that control is known by.
    void pairPrompts() const
    {
        const int reach = 16 * unit_.height();
        const int slack = 4 * unit_.width();
        for (const ControlSpec& p : spec_.controls) {
            QLabel* prompt = p.kind == ControlKind::Prompt ? text(p) : nullptr;
            if (!prompt)
                continue;
            const QRect pr = prompt->geometry();
            QWidget* best = nullptr;
            int bestGap = reach + 1;
            for (const ControlSpec& c : spec_.controls) {
                QWidget* w = visible(c);
                if (!w || isText(c) || c.kind == ControlKind::Image || c.kind == ControlKind::Button || !focusTaker(w))
                    continue;
                const QRect g = w->geometry();
                int gap;
                if (sameLine(pr, g) && g.left() > pr.left())
                    gap = g.left() - pr.right();
                else if (g.top() > pr.top() && std::abs(g.left() - pr.left()) <= slack)
                    gap = g.top() - pr.bottom();
                else
                    continue;
                gap = std::max(gap, 0);
                if (gap < bestGap) {
                    bestGap = gap;
                    best = w;
                }
            }
            if (!best)
                continue;
            prompt->setBuddy(best);
            const QString name = withoutColon(withoutMnemonic(p.text));
            best->setAccessibleName(name);
            if (QWidget* taker = focusTaker(best); taker && taker != best)
                taker->setAccessibleName(name);
        }
    }

    // A list (or other made control) with a role in its text is known as "<window>: <role>".
    void nameLists() const
    {
        for (const ControlSpec& c : spec_.controls) {
            if (c.kind != ControlKind::Custom || c.text.isEmpty())
                continue;
            QWidget* w = controls_.at(c.number);
            const QString name = spec_.title.isEmpty() ? c.text : spec_.title + QStringLiteral(": ") + c.text;
            w->setAccessibleName(name);
            if (QWidget* taker = focusTaker(w); taker && taker != w)
                taker->setAccessibleName(name);
        }
    }

    // A name the table gives wins over the prompt's (a table of values under column headings).
    void nameAsTold() const
    {
        for (const ControlSpec& c : spec_.controls) {
            if (c.accessibleName.isEmpty() || c.kind == ControlKind::Button || !controls_.count(c.number))
                continue;
            QWidget* w = controls_.at(c.number);
            w->setAccessibleName(c.accessibleName);
            if (QWidget* taker = focusTaker(w); taker && taker != w)
                taker->setAccessibleName(c.accessibleName);
        }
    }

    // Tab goes through the controls in reading order: line by line from the top, each line from
    // the left. A line is the topmost control left and whatever starts within its height. Forms
    // keep their table's order: the fields, then OK, Cancel and the file button.
    void orderTabs() const
    {
        std::vector<std::pair<const ControlSpec*, QWidget*>> chain;
        for (const ControlSpec& c : spec_.controls)
            if (QWidget* w = controls_.count(c.number) ? controls_.at(c.number) : nullptr;
                w && !c.hidden && focusTaker(w))
                chain.emplace_back(&c, w);
        if (spec_.tabOrder == TabOrder::Reading) {
            std::vector<std::pair<const ControlSpec*, QWidget*>> ordered;
            auto rest = chain;
            const auto topLeft = [](const auto& a, const auto& b) {
                return std::tie(a.first->y, a.first->x, a.first->number) <
                       std::tie(b.first->y, b.first->x, b.first->number);
            };
            while (!rest.empty()) {
                std::sort(rest.begin(), rest.end(), topLeft);
                const QRect first = rest.front().second->geometry();
                std::vector<std::pair<const ControlSpec*, QWidget*>> line, later;
                for (const auto& e : rest)
                    (e.second->geometry().top() < first.top() + first.height() ? line : later).push_back(e);
                std::sort(line.begin(), line.end(), [](const auto& a, const auto& b) {
                    return std::tie(a.first->x, a.first->y, a.first->number) <
                           std::tie(b.first->x, b.first->y, b.first->number);
                });
                ordered.insert(ordered.end(), line.begin(), line.end());
                rest = std::move(later);
            }
            chain = std::move(ordered);
        }
        for (size_t i = 1; i < chain.size(); ++i)
            QWidget::setTabOrder(chain[i - 1].second, chain[i].second);
    }

private:
    QWidget* visible(const ControlSpec& c) const
    {
        const auto it = controls_.find(c.number);
        return it == controls_.end() || c.hidden ? nullptr : it->second;
    }
    QLabel* text(const ControlSpec& c) const { return isText(c) ? qobject_cast<QLabel*>(visible(c)) : nullptr; }
    static bool sameLine(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && b.top() <= a.bottom(); }
    // Other controls a text must keep clear of: every visible one but the texts of its own group.
    bool obstacle(const ControlSpec& t, const ControlSpec& c) const
    {
        return &c != &t && visible(c) && !(isText(c) && t.fitGroup && c.fitGroup == t.fitGroup);
    }

    void clearLeft(const ControlSpec& t, QLabel* l) const
    {
        for (const ControlSpec& c : spec_.controls) {
            if (!obstacle(t, c))
                continue;
            const QRect g = visible(c)->geometry();
            if (sameLine(l->geometry(), g) && g.left() < l->x() && l->x() <= g.right())
                l->move(g.right() + 1, l->y());
        }
    }

    // Pixels from the text's left edge to the next control on its line, or to the window's edge
    // (for a text that starts inside the window).
    int room(const ControlSpec& t, const QLabel* l) const
    {
        const QRect r(l->pos(), QSize(std::max(1, l->width()), std::max(1, l->height())));
        int right = r.left() < inside_.width() ? inside_.width() : std::numeric_limits<int>::max() / 2;
        for (const ControlSpec& c : spec_.controls) {
            if (!obstacle(t, c))
                continue;
            const QRect g = visible(c)->geometry();
            if (sameLine(r, g) && g.left() > r.left())
                right = std::min(right, g.left());
        }
        return right - r.left();
    }

    const WindowSpec& spec_;
    const std::map<int, QWidget*>& controls_;
    QSize unit_;   // one dialog unit, each way
    QSize inside_; // the window's inside
};

} // namespace

void arrangeControls(const WindowSpec& spec, const std::map<int, QWidget*>& controls, const QFont& font)
{
    const Arrangement arrangement{spec, controls, font};
    arrangement.fitTexts();
    arrangement.pairPrompts();
    arrangement.nameLists();
    arrangement.nameAsTold();
    arrangement.orderTabs();
}

} // namespace qb
