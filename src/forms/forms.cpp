/*
 * Looks up the spec of the requested form and starts an UpdateForm on it.
 */
#include "forms/forms.h"

#include "forms/form_params.h"
#include "forms/update_form.h"

namespace qb {

void runForm(FormId form, Context& ctx, QWidget* owner, std::function<void()> done)
{
    UpdateForm::start(formSpec(form), ctx, owner, std::move(done));
}

} // namespace qb
