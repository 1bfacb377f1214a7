#pragma once
// Waiting for what the program already set going, without a fixed wait.
namespace qbtest {

// Handles every event already posted, every zero-interval timer, and whatever their handling posts
// in turn, until a pass finds nothing more to do. A fixed wait leaves the end of a chain of queued
// steps unhandled on a slow machine (and lets a wrong step slip by); timers with an interval are
// not waited for.
void handlePendingEvents();

} // namespace qbtest
