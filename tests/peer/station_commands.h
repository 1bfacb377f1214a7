#pragma once
// A station of the program without windows, in a process of its own:
//
//   load <file> <station> <count> <seed> <records> [browse]
//                         guarded changes and deletes (see load.h); "browse" lists and views the
//                         database's folder meanwhile, with the `browser` of a peer with windows
//   edit <database> <table>
//                         a station on a file or a server (as --database names one) that saves
//                         what standard input tells it, a line each, fields split by tabs:
//                         "add <field>...", "change <first field> <field number> <value>" (a
//                         guarded change of the record read just before) and "delete <first
//                         field>"; it prints "ready" once the table is open, and after each line
//                         "done", or "failed" with the messages it was shown
//   open <database> [--hold=<what>] <table>...
//                         prints "ready", waits for a line on standard input, then opens the
//                         tables as the program does and prints "opened", or the messages shown
//                         and the halt text; before, "upgrading <what>" for each thing an upgrade
//                         of the layout does, and at <what> it waits for another line; the
//                         database is a file or a PostgreSQL connection string
//   save <database> <station>
//                         prints "saving", then adds help IDs <station>-0, <station>-1, ... of project
//                         Load, each its own save, printing "acked <n>" for a save done and
//                         "refused <n> <text>" for one refused, until a line (or the end) comes on
//                         standard input; then "done <saves acked>"
#include "load.h"

#include <optional>

namespace qb::peer {

// Runs the command argv[1] when it is one of these; nothing when it is not.
std::optional<int> runStationCommand(int argc, char** argv, FolderBrowser* browser);

} // namespace qb::peer
