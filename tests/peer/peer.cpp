// Another program on the database file, for the tests whose fault needs a second process on one
// file (locks, a write lock held across a station's save, a killed station): the commands of
// sql_commands.h.
#include "sql_commands.h"

int main(int argc, char** argv)
{
    if (const auto status = qb::peer::runSqlCommand(argc, argv))
        return *status;
    return qb::peer::usage("quillbox_peer", "sql|crash|hold|keep|reader");
}
