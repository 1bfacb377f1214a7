#pragma once
// Making a team's database ready as its owner: every table there, the layout up to date, keys as
// the layout defines them; and the grants a station's role needs, so that stations may run with a
// role that only reads and writes rows.
#include "data/context.h"

#include <string>
#include <vector>

namespace qb {

struct CreateReport {
    bool ok = false;
    std::string error;               // why it stopped; empty when it went through
    std::vector<std::string> done;   // what it did, a line each
    std::vector<std::string> grants; // the statements that give `role` its rights
};

// Makes what is missing of the layout in the database of `station` (an upgrade of its layout is
// told through the station's layoutProgress), rebuilds keys that must be, and gives the grants for
// `role`. Nothing shown names a password.
CreateReport createDatabase(Station& station, const std::string& role);

} // namespace qb
