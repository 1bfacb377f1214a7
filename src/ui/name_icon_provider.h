#pragma once
// Icons and types of files in the open-file dialog, decided by the file's name alone. The usual
// provider opens files whose name says too little to read their first bytes, and the dialog asks
// it for every file it lists; a database file opened and closed that way loses the program's
// locks on it (see database_files.h).
#include <QFileIconProvider>
#include <QMimeDatabase>

namespace qb {

class NameIconProvider final : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeType typeOf(const QFileInfo& info) const;
    QMimeDatabase mimes_;
};

} // namespace qb
