#include "dialogs/dialogs.h"

#include <QStringList>
#include <QtGlobal>

namespace qb {

namespace {

Dialogs* installed = nullptr;
Dialogs* fallback = nullptr;

} // namespace

FileFilters parseFileFilters(const QString& text)
{
    FileFilters out;
    const QStringList parts = text.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out.emplace_back(parts[i], parts[i + 1]);
    return out;
}

Dialogs& dialogs()
{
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
