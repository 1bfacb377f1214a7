#include "dialogs/dialogs.h"

#include "dialogs/waiting.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <vector>

namespace qb {

namespace {

Dialogs* installed = nullptr;
Dialogs* fallback = nullptr;

std::vector<QPointer<QObject>>& ownerScopes()
{
    static std::vector<QPointer<QObject>> scopes;
    return scopes;
}

} // namespace

FileFilters parseFileFilters(const QString& text)
{
    FileFilters out;
    const QStringList parts = text.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out.emplace_back(parts[i], parts[i + 1]);
    return out;
}

QStringList nameFilters(const FileFilters& filters)
{
    QStringList out;
    for (const auto& [desc, pattern] : filters) {
        QString p = pattern;
        p.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (p == QLatin1String("*.*"))
            p = QStringLiteral("*"); // every file, also one without a dot
        // Qt takes the last parentheses as the patterns and, told to hide them, shows the rest: the
        // description as written, once, even when it names its pattern itself.
        out << QStringLiteral("%1 (%2)").arg(desc, p);
    }
    return out;
}

DialogOwner::DialogOwner(QObject* window)
{
    ownerScopes().emplace_back(window);
}

DialogOwner::~DialogOwner()
{
    ownerScopes().pop_back();
}

bool DialogOwner::scoped()
{
    return !ownerScopes().empty();
}

QObject* DialogOwner::current()
{
    // A scope's window that has closed meanwhile gives way to the scope around it.
    const auto& scopes = ownerScopes();
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        if (QObject* w = *it; w && w->property("visible").toBool())
            return w;
    return nullptr;
}

Dialogs& dialogs()
{
    // Whatever the user is told or asked now ends a step they cancelled.
    endCancelledStep();
    if (installed)
        return *installed;
    if (!fallback)
        qFatal("quillbox: a dialog was asked for before any dialogs were set");
    return *fallback;
}

void setDialogs(Dialogs* d)
{
    installed = d;
}

void setDefaultDialogs(Dialogs* d)
{
    fallback = d;
}

} // namespace qb
