/*
 * Hands request and response codes between procedures through one shared object.
 */
#include "data/globals.h"

namespace qb {

Globals& globals()
{
    static Globals g;
    return g;
}

CallEntry enterProcedure()
{
    auto& g = globals();
    // The request is copied out first, because the next line erases it.
    CallEntry e{g.CallRequest, RequestCancelled};
    g.CallRequest = 0;
    g.CallResponse = 0;
    return e;
}

void leaveProcedure(int response)
{
    globals().CallResponse = response == 0 ? RequestCancelled : response;
}

} // namespace qb
