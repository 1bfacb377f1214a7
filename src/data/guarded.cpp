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

// The probable cause of a failure that the engine's text alone would not explain to the user.
QString causeOf(const TableError& err)
{
    switch (err.fault) {
    case Fault::Busy: return QStringLiteral("Database Busy");
    case Fault::ChangedUnderneath: return QStringLiteral("Database Changed Underneath");
    case Fault::Unreachable: return QStringLiteral("Database Server Unreachable");
    case Fault::None:
    case Fault::Damaged: break;
    }
    return {};
}

// Ends the transaction, then tells the user, with the error of the failed step: a message waits for
// the user, and no other station's save should wait with it. Returns 1.
int refuse(Context& ctx, TableId id, int message, const QString& text1, const QString& text2 = {})
{
    const TableError keep = ctx.error();
    ctx.rollback(id);
    ctx.error() = keep;
    ShowStandardMessage(keep, message, text1, text2);
    return 1;
}

int refuseUpdate(Context& ctx, TableId id)
{
    const QString cause = causeOf(ctx.error());
    return refuse(ctx, id, MSG_UPDATE_ERROR, cause.isEmpty() ? label(ctx, id) : cause);
}

int refuseDelete(Context& ctx, TableId id, const QString& cause = {})
{
    return refuse(ctx, id, MSG_DELETE_ERROR, label(ctx, id), cause.isEmpty() ? causeOf(ctx.error()) : cause);
}

} // namespace

// The re-read, the comparison and the write all run inside the one transaction: a write whose
// transaction did not begin could land after another station's commit and overwrite it unseen.
int GuardedUpdate(Context& ctx, TableId id, const RecordBuffer& saved, Refusal* why)
{
    Refusal ignored;
    Refusal& refusal = why ? *why : ignored;
    refusal = Refusal::Failed;
    Station::Operation op(ctx.station());
    // The position in the first key carries the record's identity, which holds even when the user
    // has edited the key fields in the buffer; the comparison below covers the key values.
    const Position where = ctx.position(id, 0);
    const RecordBuffer edited = ctx.rec(id);

    if (ctx.begin(id, 2) != NoError)
        return refuseUpdate(ctx, id);
    if (ctx.reget(id, where) != NoError) {
        if (ctx.errorCode() != RecordNotAvailable)
            return refuseUpdate(ctx, id);
        refusal = Refusal::Gone;
        return refuse(ctx, id, MSG_UPDATE_ERROR, QStringLiteral("Record Changed/Deleted by Another Station"));
    }
    if (!sameAsSaved(ctx.def(id), ctx.rec(id), saved)) {
        ctx.error().clear();
        refusal = Refusal::Changed;
        refuse(ctx, id, MSG_UPDATE_ERROR, QStringLiteral("Record Changed by Another Station"));
        ctx.reget(id, where); // the buffer shows the version stored once the user has read why
        return 1;
    }
    ctx.rec(id) = edited;
    if (ctx.put(id) != NoError || ctx.commit(id) != NoError)
        return refuseUpdate(ctx, id);
    refusal = Refusal::None;
    return 0;
}

int GuardedDelete(Context& ctx, TableId id, const RecordBuffer& seen, Refusal* why)
{
    Refusal ignored;
    Refusal& refusal = why ? *why : ignored;
    refusal = Refusal::Failed;
    Station::Operation op(ctx.station());
    const Position where = ctx.position(id, 0);
    if (ctx.begin(id, 2) != NoError)
        return refuseDelete(ctx, id);
    // Only the record at the position is deleted, and only while it is the record as the user saw
    // it; when it is gone, or another station changed it, nothing is.
    if (ctx.reget(id, where) != NoError) {
        if (ctx.errorCode() != RecordNotAvailable)
            return refuseDelete(ctx, id);
        refusal = Refusal::Gone;
        return refuseDelete(ctx, id, QStringLiteral("Record Deleted by Another Station"));
    }
    if (!sameAsSaved(ctx.def(id), ctx.rec(id), seen)) {
        ctx.error().set(RecordNotAvailable);
        refusal = Refusal::Changed;
        return refuseDelete(ctx, id, QStringLiteral("Record Changed by Another Station"));
    }
    if (ctx.erase(id) != NoError || ctx.commit(id) != NoError) {
        // Undone, the delete leaves the record where it was, and still the current one: a retry
        // (once the disk has room again) deletes it instead of finding it gone.
        const TableError keep = ctx.error();
        ctx.rollback(id);
        ctx.reget(id, where);
        ctx.error() = keep;
        return refuseDelete(ctx, id);
    }
    refusal = Refusal::None;
    return 0;
}

int GuardedDelete(Context& ctx, TableId id)
{
    const RecordBuffer seen = ctx.rec(id);
    return GuardedDelete(ctx, id, seen);
}

} // namespace qb
