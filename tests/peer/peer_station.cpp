// Another station of the program, without windows, for the tests whose fault needs two stations in
// two processes (two stations starting together, one saving while another holds the lock): the
// commands of station_commands.h and sql_commands.h.
#include "sql_commands.h"
#include "station_commands.h"

int main(int argc, char** argv)
{
    if (const auto status = qb::peer::runStationCommand(argc, argv, nullptr))
        return *status;
    if (const auto status = qb::peer::runSqlCommand(argc, argv))
        return *status;
    return qb::peer::usage("quillbox_peer_station", "load|edit|open|sql|crash|hold|keep|reader");
}
