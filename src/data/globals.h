#pragma once
// Process-wide values shared by the window procedures, and the calling convention between them.
#include "store/text.h"

namespace qb {

enum Request { NoRequest = 0, InsertRecord = 1, ChangeRecord = 2, DeleteRecord = 3 };
enum Response { NoResponse = 0, RequestCompleted = 1, RequestCancelled = 2 };

struct Globals {
    int CallRequest = 0;
    int CallResponse = 0;
    Text SelectedProject = Text(20, U' ');
    Text ViewFileName = Text(80, U' ');
};

Globals& globals();

// Step 1 of the convention: take the request, start cancelled, clear both values.
struct CallEntry {
    int request;
    int response;
};
CallEntry enterProcedure();
// Step 3: leave the response (2 when it is 0).
void leaveProcedure(int response);

} // namespace qb
