#include "data/guarded.h"

#include "messages/messages.h"

namespace qb {

namespace {

QString label(Context& ctx, TableId id)
{
    return QString::fromStdString(ctx.def(id).label);
}

// The stored record against the form's copy: the fields, and for a table with a memo the memo.
bool sameAsSaved(const TableDef& def, const RecordBuffer& stored, const RecordBuffer& saved)
{
    if (stored.fields != saved.fields)
        return false;
    return def.memoName.empty() || stored.memo == saved.memo;
}

// Ends the transaction, then tells the user, with the error of the failed step: a message waits for
// the user, and no other station's save should wait with it. Returns 1.
int refuse(Context& ctx, TableId id, int message, const QString& text1)
{
    const TableError keep = ctx.error();
    ctx.rollback(id);
    ctx.error() = keep;
    ShowStandardMessage(keep, message, text1);
    return 1;
}

} // namespace

int GuardedUpdate(Context& ctx, TableId id, const RecordBuffer& saved)
{
    // The position in the first key carries the record's identity, which holds even when the
    // user has edited the key fields in the buffer.
    const Position where = ctx.position(id, 0);
    const RecordBuffer edited = ctx.rec(id);

    // The re-read below decides the path; a transaction that could not begin is not committed, so
    // that a write which went through on its own is not reported as failed.
    const bool began = ctx.begin(id, 2) == NoError;
    if (ctx.reget(id, where) != NoError)
        return refuse(ctx, id, MSG_UPDATE_ERROR, QStringLiteral("Record Changed/Deleted by Another Station"));
    if (!sameAsSaved(ctx.def(id), ctx.rec(id), saved)) {
        ctx.error().clear();
        refuse(ctx, id, MSG_UPDATE_ERROR, QStringLiteral("Record Changed by Another Station"));
        ctx.reget(id, where); // the buffer shows the stored version
        return 1;
    }
    ctx.rec(id) = edited;
    if (ctx.put(id) != NoError)
        return refuse(ctx, id, MSG_UPDATE_ERROR, label(ctx, id));
    if (began && ctx.commit(id) != NoError)
        return refuse(ctx, id, MSG_UPDATE_ERROR, label(ctx, id));
    return 0;
}

int GuardedDelete(Context& ctx, TableId id)
{
    const Position where = ctx.position(id, 0);
    const bool began = ctx.begin(id, 2) == NoError;
    ctx.reget(id, where); // the delete below decides the path
    if (ctx.erase(id) != NoError)
        return refuse(ctx, id, MSG_DELETE_ERROR, label(ctx, id));
    if (began && ctx.commit(id) != NoError)
        return refuse(ctx, id, MSG_DELETE_ERROR, label(ctx, id));
    return 0;
}

} // namespace qb
