#pragma once
// The five update forms, as the browses call them.
#include "data/context.h"

#include <functional>

class QWidget;

namespace qb {

enum class FormId { UpdProject, UpdHelpId, UpdIcons, UpdProcedures, UpdFiles };

// Run a form on the buffers of `ctx` with CallRequest as its request (1 insert, 2 change, 3 delete),
// window-modal to `owner`, without nesting an event loop: it returns at once, and `done` runs after
// the form has left its response in CallResponse. A delete asks for confirmation and deletes without
// opening the form's window, so `done` may run before runForm returns.
void runForm(FormId form, Context& ctx, QWidget* owner, std::function<void()> done);

} // namespace qb
