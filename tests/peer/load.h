#pragma once
// The load one station puts on a shared file, and a reader beside it.
#include <string>

namespace qb::peer {

// `count` guarded changes and deletes of the help IDs H000... of project Load (`records` of them,
// half the picks among the first 20), each on a record read a few writes earlier, as forms kept
// open meanwhile would make them. New values are `station` and a number. With `browseFolder`,
// every 50 writes the real open-file dialog lists the database's folder and the viewer is
// pointed at each of its files. Prints one line per write: "saved <from> <to>",
// "deleted <from>", "refused <title>|<text>", or "silent <from>" / "noisy" for a refusal that
// told nothing or a success that told something; then totals and "done <ms>".
int runLoad(const std::string& file, const std::string& station, int count, unsigned seed, bool browseFolder,
            int records);

// Opens the file, reads every record and closes it again, over and over, as the sqlite3 tool run
// in a loop would, until a line comes on standard input; then prints "reads <n> errors <n>".
int runReader(const std::string& file);

} // namespace qb::peer
