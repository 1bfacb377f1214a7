#include "data/context.h"
#include "messages/messages.h"

namespace qb {

namespace {

// Shows a message that ends the program; ShowStandardMessage halts for those in the catalogue
// that carry a halt text, and the halt below covers the rest.
void endWith(Context& ctx, int message, const QString& name, const QString& haltText)
{
    ShowStandardMessage(ctx.error(), message, name);
    dialogs().halt(haltText);
}

// Once per program: several stations sharing a file over the network can damage it.
void warnIfOnNetwork(const Station& station)
{
    static bool warned = false;
    if (warned || !station.lockingUnreliable())
        return;
    warned = true;
    dialogs().notice(QStringLiteral("Network Folder"),
                     QStringLiteral("The database %1 is in a folder on a network file system.  File locking is not "
                                    "reliable there, so only one station should use it at a time.")
                         .arg(QString::fromStdString(station.shownName())));
}

// A step of the table's engine, on the station's store thread; `words` for what the wait says.
int onStore(Context& ctx, TableId id, int (KeyedTable::*step)(TableError&), const WaitWords& words)
{
    KeyedTable& table = ctx.station().table(id);
    TableError& err = ctx.error();
    int rc = 0;
    auto op = [&] { rc = (table.*step)(err); };
    return ctx.station().perform(OperationRef(op), words, err) ? rc : err.code;
}

} // namespace

void OpenTable(Context& ctx, TableId id)
{
    warnIfOnNetwork(ctx.station());
    const std::string declared = ctx.station().table(id).def().declaredName;
    const QString name = QString::fromStdString(declared);
    TableError& err = ctx.error();
    // A database of an earlier layout is upgraded, all its tables, as the first table opens or is
    // made: a large table takes seconds. An open that failed would end the program, so none is
    // cancelled.
    const WaitWords opening{{}, "Upgrading the database to this version's layout...", false};
    auto open = [&] { return onStore(ctx, id, &KeyedTable::open, opening); };

    int rc = open();
    if (rc == NoError || rc == AlreadyOpen)
        return;
    if (rc == FileNotFound) {
        if (onStore(ctx, id, &KeyedTable::create, opening) != NoError)
            return endWith(ctx, MSG_CREATE_ERROR, name, QStringLiteral("File Creation Error!"));
        rc = open();
        if (rc != NoError && rc != AlreadyOpen)
            return endWith(ctx, MSG_CREATED_OPEN_ERROR, name, QStringLiteral("File Creation Error!"));
        return;
    }
    if (rc == KeysMustBeRebuilt) {
        // No ends the program inside the message.
        ShowStandardMessage(err, MSG_INVALID_KEY, name);
        if (onStore(ctx, id, &KeyedTable::rebuildKeys, {"Rebuilding the keys of " + declared + "...", {}, false}) !=
            NoError)
            return endWith(ctx, MSG_KEY_REBUILD_ERROR, name, QStringLiteral("Error Rebuilding Key!"));
        rc = open();
        if (rc == NoError || rc == AlreadyOpen)
            return;
    } else if (rc == InvalidFile) {
        return endWith(ctx, MSG_INVALID_FILE, name, QStringLiteral("Invalid File!"));
    }
    endWith(ctx, MSG_FILE_ACCESS_ERROR, name, QStringLiteral("Disk Error"));
}

} // namespace qb
