#pragma once
// What screen readers are told of the program's windows beyond what Qt tells them: each top-level
// window's role (a window the user works in is a frame; a form, progress or wait window a dialog),
// the help text as a document with its links, and no stop of its own for a control of ours that
// hands its focus to an inner one.
class QAccessibleInterface;
class QObject;
class QString;
class QWidget;

namespace qb {

// Once, before the first window opens (later calls change nothing).
void installAccessibility();

// The interface screen readers get for objects of the class `className` (as its meta-object names
// it, "qb::ViewerList"): for a control of another layer that knows its own rows. Added once, before
// the first such object is asked for.
using AccessibleMaker = QAccessibleInterface* (*)(QObject* object);
void addAccessibleInterface(const char* className, AccessibleMaker make);

// The role screen readers get for the top-level window `w`: QAccessible::Dialog or Window.
int windowRole(const QWidget* w);

} // namespace qb
