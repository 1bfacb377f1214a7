#pragma once
// The database the program is told to use at start: a PostgreSQL server named by --database or
// QUILLBOX_DATABASE (a libpq URI or keyword string), else the SQLite file in the working folder; or
// --copy-database FROM TO, which copies one database into another instead of starting the program.
#include "shell/command_line.h"
#include "store/select/database_location.h"

#include <QProcessEnvironment>

#include <optional>
#include <string>

namespace qb {

struct DatabaseChoice {
    std::optional<DatabaseLocation> server; // nothing: the SQLite file, as always
    bool copy = false;
    DatabaseLocation copyFrom, copyTo;
    // --create-database: the server's database and the stations' role; --backup: what is copied
    // and the file written.
    bool create = false, backup = false;
    DatabaseLocation createIn, backupFrom;
    std::string createRole, backupTo;
    std::string error; // a usage error; it never quotes a value, which may hold a password
};

// The database `options` name (as parseCommandLine read them). QUILLBOX_DATABASE in `env` is used
// only when the command line names no database: no folder, no server, no copy.
DatabaseChoice chooseDatabase(const StartOptions& options, const QProcessEnvironment& env);

// The database a started program works on: as the toolbar's tip names it (never a password), and
// the key that is the same for every start on that database however it was named (a folder through
// a link, a connection string in URI or keyword form, or with a password of its own).
struct WorkingDatabase {
    QString shown;
    QString key;
};
// `folder` as databaseFolder gave it: empty for the working directory.
WorkingDatabase workingDatabase(const DatabaseChoice& choice, const QString& folder);

// Masks, in the program's own argument strings, each connection string that carries a password,
// so that the list of processes does not show it. Call it once the values are read. Whether it
// masked one.
bool hidePasswords(int argc, char** argv);

// Masks QUILLBOX_DATABASE when it carries a password, in place in the process's own environment
// block (what /proc/PID/environ shows, which taking the variable away would leave as it was), and
// takes the variable away, out of the environment of the programs started from here. Call it once
// the value is read. Whether it masked one.
bool hideEnvironmentPassword();

// When a password was given at start (in the arguments, in the environment, or in libpq's
// PGPASSWORD), the process is made one that no core file and no debugger of the same user can
// read: it holds the password in its memory for as long as it runs.
void keepPasswordsInReachOfNoOne(bool passwordGiven);

// --copy-database: copies, with progress on standard output; 0 when every record arrived.
int runCopyDatabase(const DatabaseChoice& choice);
// --create-database: makes the tables and prints, on standard output, an SQL script of comments
// (what it did) and the grants for the stations' role; 0 when it went through.
int runCreateDatabase(const DatabaseChoice& choice);
// --backup: writes the copy, with progress on standard output; 0 when it was written whole.
int runBackup(const DatabaseChoice& choice);

} // namespace qb
