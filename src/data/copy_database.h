#pragma once
// Copying every record of the five tables from one database to another: the way a team moves its
// file onto a server (or back). The target must hold no records; the counts are checked at the end.
#include "data/context.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace qb {

struct CopyReport {
    bool ok = false;
    std::string error;                             // why it stopped; empty when it went through
    std::array<std::int64_t, TableCount> source{}; // records per table, counted before copying
    std::array<std::int64_t, TableCount> target{}; // records per table in the target afterwards
};

// Copies `from` into `to`, telling `progress` what it does, a line at a time (the first once the
// source is open). Nothing shown names a password. Tables missing in `from` count as empty (but a
// `from` without any is refused); tables missing in `to` are created. The records arrive all
// together or not at all. With `snapshot`, `from` is read as of one moment while its stations go on
// saving (a backup); without, a change of `from` while it is copied keeps nothing of the copy.
CopyReport copyDatabase(Station& from, Station& to, const std::function<void(const std::string&)>& progress,
                        bool snapshot = false);

// The records of a table, counted in the order of its first key; -1 with `error` on a failure.
std::int64_t countRecords(Station& station, TableId id, std::string& error);

} // namespace qb
