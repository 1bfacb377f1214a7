#pragma once
// The database the program is told to use at start: a PostgreSQL server named by --database or
// QUILLBOX_DATABASE (a libpq URI or keyword string), else the SQLite file in the working folder; or
// --copy-database FROM TO, which copies one database into another instead of starting the program.
#include "store/select/database_location.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <optional>
#include <string>

namespace qb {

struct DatabaseChoice {
    std::optional<DatabaseLocation> server; // nothing: the SQLite file, as always
    bool copy = false;
    DatabaseLocation copyFrom, copyTo;
    std::string error; // a usage error; it never quotes a value, which may hold a password
};

// `arguments` as the program got them (the program's name first); options this piece does not
// know are left to others.
DatabaseChoice chooseDatabase(const QStringList& arguments, const QProcessEnvironment& env);

// Masks, in the program's own argument strings, each value of these options that carries a
// password, so that the list of processes does not show it. Call it once the values are read.
void hidePasswords(int argc, char** argv);

// --copy-database: copies, with progress on standard output; 0 when every record arrived.
int runCopyDatabase(const DatabaseChoice& choice);

} // namespace qb
