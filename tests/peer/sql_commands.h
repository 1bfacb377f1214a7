#pragma once
// Another program on the database file, in a process of its own:
//
//   sql <file> <sql>      runs the SQL on a connection of its own, prints the rows (columns joined
//                         by "|"), closes the connection
//   crash <file> <sql>    runs the SQL and ends without closing, as a station that was killed: its
//                         log stays behind, not folded in
//   hold <file> <sql>     takes the write lock, runs the SQL, prints "held", waits for a line on
//                         standard input ("go", or "go <ms>": that much longer), commits and
//                         prints "committed"
//   keep <file> <sql>     runs the SQL and keeps the connection open (and the log, with what the
//                         SQL wrote in it), prints "kept", waits for a line on standard input,
//                         closes the connection and prints "closed"
//   reader <file>         opens the file, reads every record and closes it again, over and over, as
//                         the sqlite3 tool run in a loop would, until a line comes on standard
//                         input; then prints "reads <n> errors <n>"
#include <optional>

namespace qb::peer {

// Runs the command argv[1] when it is one of these; nothing when it is not.
std::optional<int> runSqlCommand(int argc, char** argv);

// Tells how a peer program is called (its commands joined by "|"); the exit status of a wrong call.
int usage(const char* program, const char* commands);

} // namespace qb::peer
