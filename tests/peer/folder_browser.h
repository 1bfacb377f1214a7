#pragma once
// The program's own open-file dialog and viewer, browsing the database's folder in a station.
#include "load.h"

namespace qb::peer {

class DesktopFolderBrowser final : public FolderBrowser {
public:
    bool listFolder(const QString& folder) override;
    void viewFolder(const QString& folder) override;
};

} // namespace qb::peer
