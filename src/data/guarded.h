#pragma once
// Writes guarded against another station's change.
#include "data/context.h"

namespace qb {

// Why a guarded write was refused.
enum class Refusal {
    None,
    Changed, // another station changed the record: the buffer holds the version stored now
    Gone,    // the record is no longer there
    Failed,  // the store could not do it (busy, unreachable, the write itself failed)
};

// Write the edited record in the buffer over the stored one, unless the stored record no longer
// equals `saved` (fields and, for ctext, the memo). 0 written, 1 refused after telling the user;
// `why` says why.
int GuardedUpdate(Context& ctx, TableId id, const RecordBuffer& saved, Refusal* why = nullptr);
// Delete the current record, the one its position names and no other, and only while it is stored
// as `seen`, the record as the user saw it (fields and, for ctext, the memo): another station's
// change is not deleted unseen. 0 deleted, 1 refused after telling the user; after a change the
// buffer holds the version stored now.
int GuardedDelete(Context& ctx, TableId id, const RecordBuffer& seen, Refusal* why = nullptr);
// The same, the record as last read into the buffer being the one seen.
int GuardedDelete(Context& ctx, TableId id);

} // namespace qb
