#pragma once
// What a screen reader finds in the viewer's list: a list whose children are its rows (each a list
// item read by its text, any row of the file, made when it is asked for), the current row focused
// and selected, and the current row announced as it moves (ViewerList sends the events).
namespace qb {

// Once, before the first list is asked for (later calls change nothing).
void addViewerListAccessible();

} // namespace qb
