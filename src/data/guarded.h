#pragma once
// Writes guarded against another station's change.
#include "data/context.h"

namespace qb {

// Write the edited record in the buffer over the stored one, unless the stored record no longer
// equals `saved` (fields and, for ctext, the memo). 0 written, 1 refused after telling the user.
int GuardedUpdate(Context& ctx, TableId id, const RecordBuffer& saved);
// Delete the current record, the one its position names and no other. 0 deleted, 1 failed after
// telling the user.
int GuardedDelete(Context& ctx, TableId id);

} // namespace qb
