// Another station of the program with its windows, for the tests whose fault needs a station that
// browses the database's folder beside its saves: the commands of quillbox_peer_station, and
// "load ... browse" (station_commands.h).
#include "folder_browser.h"
#include "sql_commands.h"
#include "station_commands.h"

#include <QApplication>

#include <cstring>
#include <optional>

int main(int argc, char** argv)
{
    // The dialog and the viewer are the program's own widgets.
    std::optional<QApplication> app;
    if (argc > 1 && std::strcmp(argv[1], "load") == 0)
        app.emplace(argc, argv);
    qb::peer::DesktopFolderBrowser browser;
    if (const auto status = qb::peer::runStationCommand(argc, argv, &browser))
        return *status;
    if (const auto status = qb::peer::runSqlCommand(argc, argv))
        return *status;
    return qb::peer::usage("quillbox_peer_desktop", "load|open|sql|crash|hold|keep|reader");
}
