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

} // namespace

void OpenTable(Context& ctx, TableId id)
{
    warnIfOnNetwork(ctx.station());
    KeyedTable& table = ctx.station().table(id);
    const QString name = QString::fromStdString(table.def().declaredName);
    TableError& err = ctx.error();

    int rc = table.open(err);
    if (rc == NoError || rc == AlreadyOpen)
        return;
    if (rc == FileNotFound) {
        if (table.create(err) != NoError)
            return endWith(ctx, MSG_CREATE_ERROR, name, QStringLiteral("File Creation Error!"));
        rc = table.open(err);
        if (rc != NoError && rc != AlreadyOpen)
            return endWith(ctx, MSG_CREATED_OPEN_ERROR, name, QStringLiteral("File Creation Error!"));
        return;
    }
    if (rc == KeysMustBeRebuilt) {
        // No ends the program inside the message.
        ShowStandardMessage(err, MSG_INVALID_KEY, name);
        if (table.rebuildKeys(err) != NoError)
            return endWith(ctx, MSG_KEY_REBUILD_ERROR, name, QStringLiteral("Error Rebuilding Key!"));
        rc = table.open(err);
        if (rc == NoError || rc == AlreadyOpen)
            return;
    } else if (rc == InvalidFile) {
        return endWith(ctx, MSG_INVALID_FILE, name, QStringLiteral("Invalid File!"));
    }
    endWith(ctx, MSG_FILE_ACCESS_ERROR, name, QStringLiteral("Disk Error"));
}

} // namespace qb
