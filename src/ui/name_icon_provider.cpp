/*
 * Answers the file dialog with theme icons and type names looked up in the MIME database by file
 * name, treating folders apart.
 */
#include "ui/name_icon_provider.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace qb {

QIcon NameIconProvider::icon(IconType type) const
{
    return QFileIconProvider::icon(type);
}

QMimeType NameIconProvider::typeOf(const QFileInfo& info) const
{
    return mimes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

QIcon NameIconProvider::icon(const QFileInfo& info) const
{
    if (info.isDir())
        return icon(Folder);
    const QMimeType mime = typeOf(info);
    // Falls back in steps: the exact type's icon, its generic kind, then the plain file icon.
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), icon(File)));
}

QString NameIconProvider::type(const QFileInfo& info) const
{
    if (info.isDir())
        return QCoreApplication::translate("QAbstractFileIconProvider", "Folder");
    const QMimeType mime = typeOf(info);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
}

} // namespace qb
