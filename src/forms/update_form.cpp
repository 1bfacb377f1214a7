#include "forms/update_form.h"

#include "data/globals.h"
#include "data/guarded.h"
#include "dialogs/dialogs.h"
#include "messages/messages.h"
#include "store/text_qstring.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace qb {

namespace {

// The wait cursor for the length of one write.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

QString notesText(QWidget* w)
{
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        return p->toPlainText();
    if (auto* t = qobject_cast<QTextEdit*>(w))
        return t->toPlainText();
    return {};
}

void setNotesText(QWidget* w, const QString& text)
{
    // Spaces the user has just typed at the end are not part of the value; keep them and the cursor.
    if (trimmedQ(fromQString(notesText(w))) == text)
        return;
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(text);
    else if (auto* t = qobject_cast<QTextEdit*>(w))
        t->setPlainText(text);
}

void showField(QWidget* w, const Text& value)
{
    const QString text = trimmedQ(value);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // Trailing spaces the user is typing are not part of the value; keep them and the cursor.
        if (trimmedQ(fromQString(e->text())) != text) {
            e->setText(text);
            if (!e->hasFocus())
                e->setCursorPosition(0); // a long path shows from its start
        }
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(text);
    }
}

bool sameText(const Text& a, const Text& b, int width)
{
    return fitted(a, width) == fitted(b, width);
}

} // namespace

void UpdateForm::start(const FormSpec& spec, Context& ctx, QWidget* owner, std::function<void()> done)
{
    auto* form = new UpdateForm(spec, ctx, std::move(done));
    form->begin(owner);
}

UpdateForm::UpdateForm(const FormSpec& spec, Context& ctx, std::function<void()> done)
    : QObject(QCoreApplication::instance()), spec_(spec), ctx_(ctx), done_(std::move(done))
{
}

UpdateForm::~UpdateForm()
{
    if (window_ && !window_->parent())
        delete window_.data();
}

void UpdateForm::begin(QWidget* owner)
{
    owner_ = owner;
    const CallEntry entry = enterProcedure();
    request_ = entry.request;
    entryRequest_ = entry.request;
    response_ = entry.response;

    tables_ = std::make_unique<TableUse>(ctx_, spec_.tablesUsed);

    readRecord_ = ctx_.rec(spec_.table);
    // A child record is always filed under the project the caller has in its project buffer.
    if (spec_.projectNameField)
        ctx_.set({spec_.table, *spec_.projectNameField}, ctx_.field(TableId::Projects, PRJ::PROJECTNAME));
    savedRecord_ = ctx_.rec(spec_.table);

    if (request_ == DeleteRecord) {
        state_ = FormState::Deleting;
        runDelete();
        finish();
        return;
    }
    openWindow(owner);
}

QWidget* UpdateForm::messageOwner() const
{
    if (window_ && window_->isVisible())
        return window_;
    return owner_;
}

void UpdateForm::runDelete()
{
    DialogOwner over(messageOwner());
    if (ShowStandardMessage(ctx_.error(), MSG_CONFIRM_DELETE) != AnswerOk)
        return;
    for (;;) {
        response_ = RequestCancelled;
        int rc = 0;
        {
            BusyCursor busy;
            // Compared with the record as the browse showed it.
            rc = GuardedDelete(ctx_, spec_.table, readRecord_);
        }
        if (rc == 0) {
            response_ = RequestCompleted;
            return;
        }
        if (ShowStandardMessage(ctx_.error(), MSG_DELETE_RETRY) != AnswerYes)
            return;
    }
}

void UpdateForm::openWindow(QWidget* owner)
{
    window_ = new Window(spec_.window, owner);
    // A window of its own above the owner, which it blocks while it is open.
    window_->setWindowFlags(Qt::Dialog);
    if (owner)
        window_->setWindowModality(Qt::WindowModal);
    bindControls();
    connect(window_, &Window::closeRequested, this, &UpdateForm::onCloseRequested);
    connect(window_, &Window::activated, this, &UpdateForm::onActivated);
    connect(window_, &QObject::destroyed, this, &UpdateForm::abandon);

    state_ = FormState::Open;
    if (request_ == InsertRecord)
        requestCaption_ = spec_.insertCaption;
    else if (request_ == ChangeRecord)
        requestCaption_ = spec_.changeCaption;

    refresh();
    // Without a place of its own the form appears over the window it belongs to.
    if (owner && !spec_.window.pos) {
        QRect r = window_->frameGeometry();
        r.moveCenter(owner->frameGeometry().center());
        window_->move(r.topLeft());
    }
    window_->show();
    if (spec_.showCaption)
        window_->setStatusText(requestCaption_);
    focusFirstField();
}

void UpdateForm::bindControls()
{
    for (const FieldBinding& b : spec_.bindings) {
        auto* entry = qobject_cast<QLineEdit*>(window_->control(b.control));
        if (!entry || entry->isReadOnly() || b.field.table != spec_.table)
            continue;
        const FieldRef field = b.field;
        connect(entry, &QLineEdit::textEdited, this, [this, field](const QString& text) {
            if (state_ == FormState::Open)
                ctx_.set(field, fromQString(text));
        });
    }
    if (spec_.notesControl) {
        QWidget* notes = window_->control(spec_.notesControl);
        auto take = [this, notes] {
            if (state_ == FormState::Open)
                ctx_.memo() = fitted(fromQString(notesText(notes)), ctx_.def(spec_.table).memoWidth);
        };
        if (auto* p = qobject_cast<QPlainTextEdit*>(notes))
            connect(p, &QPlainTextEdit::textChanged, this, take);
        else if (auto* t = qobject_cast<QTextEdit*>(notes))
            connect(t, &QTextEdit::textChanged, this, take);
    }
    auto onClick = [this](int number, void (UpdateForm::*slot)()) {
        if (auto* b = window_->controlAs<QAbstractButton>(number))
            connect(b, &QAbstractButton::clicked, this, slot);
    };
    onClick(spec_.okButton, &UpdateForm::onOk);
    onClick(spec_.cancelButton, &UpdateForm::onCancel);
    if (spec_.fileDialog)
        onClick(spec_.fileDialog->button, &UpdateForm::onFileButton);
    if (spec_.autoDialogField)
        if (QWidget* w = window_->control(spec_.autoDialogField))
            w->installEventFilter(this);
}

bool UpdateForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && window_ && watched == window_->control(spec_.autoDialogField)) {
        // Only the user moving into the field opens the dialog, not the focus coming back from it.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason)
            if (auto* b = window_->controlAs<QAbstractButton>(spec_.fileDialog->button))
                QTimer::singleShot(0, b, &QAbstractButton::click);
    }
    return QObject::eventFilter(watched, event);
}

void UpdateForm::onCloseRequested()
{
    if (state_ != FormState::Open)
        return;
    DialogOwner over(messageOwner());
    if (response_ == RequestCompleted || !changed()) {
        finish();
        return;
    }
    if (spec_.cancelQuestion == CancelQuestion::ConfirmCancel) {
        if (ShowStandardMessage(ctx_.error(), MSG_CONFIRM_CANCEL) == AnswerNo)
            focusFirstField();
        else
            finish();
        return;
    }
    switch (ShowStandardMessage(ctx_.error(), MSG_SAVE_CHANGES)) {
    case AnswerYes: onOk(); break;
    case AnswerCancel: focusFirstField(); break;
    default: finish(); break;
    }
}

void UpdateForm::onActivated()
{
    if (state_ != FormState::Open)
        return;
    refresh();
}

void UpdateForm::onOk()
{
    if (state_ != FormState::Open)
        return;
    DialogOwner over(messageOwner());
    if (entryRequest_ == InsertRecord || entryRequest_ == ChangeRecord)
        if (!validate())
            return;
    complete();
}

void UpdateForm::onCancel()
{
    if (state_ != FormState::Open)
        return;
    response_ = RequestCancelled;
    onCloseRequested();
}

void UpdateForm::onFileButton()
{
    if (state_ != FormState::Open || !spec_.fileDialog)
        return;
    DialogOwner over(messageOwner());
    const FileDialogSpec& fd = *spec_.fileDialog;
    const Text& value = ctx_.field(fd.target);
    const QString initial = isBlank(value) ? QString() : trimmedQ(value);
    const auto chosen = dialogs().openFile(QStringLiteral("Choose a File"), parseFileFilters(fd.filter), initial);
    // The form may have ended while the dialog was open.
    if (!chosen || state_ != FormState::Open)
        return;
    ctx_.set(fd.target, fromQString(*chosen)); // cut to the field's width
    refresh();
}

bool UpdateForm::changed()
{
    if (request_ != InsertRecord && request_ != ChangeRecord)
        return false;
    const TableDef& def = ctx_.def(spec_.table);
    const RecordBuffer& rec = ctx_.rec(spec_.table);
    for (size_t i = 0; i < def.fields.size(); ++i) {
        const Text& now = i < rec.fields.size() ? rec.fields[i] : Text();
        const Text& then = i < savedRecord_.fields.size() ? savedRecord_.fields[i] : Text();
        if (!sameText(now, then, def.fields[i].width))
            return true;
    }
    return spec_.notes && !sameText(rec.memo, savedRecord_.memo, def.memoWidth);
}

bool UpdateForm::validate()
{
    if (!spec_.distinctName)
        return true;
    const DistinctName& rule = *spec_.distinctName;
    if (request_ == InsertRecord)
        ctx_.forget(spec_.table); // a new record: every stored one counts as another
    // A blank name is no duplicate of anything: it gets a message of its own.
    if (isBlank(ctx_.field(spec_.table, rule.field))) {
        ShowStandardMessage(ctx_.error(), MSG_PROJECT_NAME_REQUIRED);
        focusFirstField();
        return false;
    }
    if (ctx_.isDuplicate(spec_.table, rule.key)) {
        ShowStandardMessage(ctx_.error(), MSG_DUPLICATE_KEY, rule.nameText);
        focusFirstField();
        return false;
    }
    return true;
}

void UpdateForm::complete()
{
    if (request_ == InsertRecord)
        completeInsert();
    else if (request_ == ChangeRecord)
        completeChange();
}

void UpdateForm::completeInsert()
{
    // The caller's last-read record must not be passed over by the duplicate tests.
    ctx_.forget(spec_.table);
    const int rc = ctx_.add(spec_.table);
    if (rc == NoError) {
        response_ = RequestCompleted;
        finish();
        return;
    }
    if (rc == DuplicateKey) {
        reportDuplicate();
        return;
    }
    ShowStandardMessage(ctx_.error(), MSG_INSERT_ERROR);
    focusFirstField();
}

void UpdateForm::completeChange()
{
    if (reportDuplicate())
        return;
    for (;;) {
        response_ = RequestCancelled;
        const RecordBuffer mine = ctx_.rec(spec_.table);
        Refusal why = Refusal::None;
        int rc = 0;
        {
            BusyCursor busy;
            // The guard compares with the stored record as it was read: a project name taken over
            // from the project buffer (say in another case) is the user's change, not another station's.
            rc = GuardedUpdate(ctx_, spec_.table, readRecord_, &why);
        }
        if (rc == 0) {
            response_ = RequestCompleted;
            finish();
            return;
        }
        // The user's typing is kept: both versions are shown, and the user decides.
        if (why == Refusal::Changed) {
            merge(mine);
            return;
        }
        // Otherwise the buffer holds what the user typed: the same save may be tried again.
        refresh();
        switch (ShowStandardMessage(ctx_.error(), MSG_CHANGE_RETRY)) {
        case AnswerYes: continue;
        case AnswerNo: finish(); return;
        case AnswerCancel: focusFirstField(); return;
        default: return;
        }
    }
}

void UpdateForm::merge(const RecordBuffer& mine)
{
    RecordVersions versions{readRecord_, ctx_.rec(spec_.table), mine};
    const RecordBuffer stored = versions.stored;
    // Beneath the view the form goes on showing the user's own edits.
    ctx_.rec(spec_.table) = mine;
    refresh();
    state_ = FormState::Merging;
    QPointer<UpdateForm> self(this);
    MergeView::open(mergeRows(), std::move(versions), spec_.window.helpKeyword, window_,
                    [self, stored](std::optional<RecordBuffer> merged) {
                        if (!self || self->state_ != FormState::Merging)
                            return;
                        self->state_ = FormState::Open;
                        if (!merged) {
                            self->focusFirstField(); // nothing saved; the edits as they were
                            return;
                        }
                        self->ctx_.rec(self->spec_.table) = std::move(*merged);
                        // A third station's save after this one is still refused.
                        self->readRecord_ = stored;
                        self->refresh();
                        self->onOk(); // saved as OK saves, its checks first
                    });
}

std::vector<MergeRow> UpdateForm::mergeRows() const
{
    // Each field by the name its prompt gives it in the form (the record's project by its own).
    const TableDef& def = ctx_.def(spec_.table);
    std::vector<MergeRow> rows;
    for (size_t f = 0; f < def.fields.size(); ++f) {
        MergeRow row{QString(), static_cast<int>(f), false};
        for (const FieldBinding& b : spec_.bindings)
            if (b.field.table == spec_.table && b.field.field == row.field && window_)
                if (QWidget* w = window_->control(b.control); w && !w->accessibleName().isEmpty())
                    row.label = w->accessibleName();
        if (row.label.isEmpty())
            row.label = spec_.projectNameField == row.field ? QStringLiteral("Project Name")
                                                            : QString::fromStdString(def.fields[f].name);
        rows.push_back(row);
    }
    if (spec_.notes) {
        QWidget* notes = window_ ? window_->control(spec_.notesControl) : nullptr;
        rows.push_back(
            {notes && !notes->accessibleName().isEmpty() ? notes->accessibleName() : QStringLiteral("Notes"), 0, true});
    }
    return rows;
}

bool UpdateForm::reportDuplicate()
{
    const TableDef& def = ctx_.def(spec_.table);
    for (const DuplicateTest& test : spec_.duplicateKeys) {
        // A key that takes equal values has no duplicate to report.
        if (!def.keys[static_cast<size_t>(test.key)].unique)
            continue;
        if (ctx_.isDuplicate(spec_.table, test.key)) {
            ShowStandardMessage(ctx_.error(), MSG_DUPLICATE_KEY, test.nameText);
            focusFirstField();
            return true;
        }
    }
    return false;
}

void UpdateForm::refresh()
{
    if (!window_ || state_ != FormState::Open)
        return;
    QWidget* focused = window_->focusWidget();
    if (spec_.projectLookup) {
        ctx_.set({TableId::Projects, PRJ::PROJECTNAME}, ctx_.field(spec_.table, *spec_.projectNameField));
        if (ctx_.getByKey(TableId::Projects, PRJ::PROJECTKEY) != NoError)
            ctx_.clear(TableId::Projects);
    }
    state_ = FormState::Showing;
    for (const FieldBinding& b : spec_.bindings)
        showField(window_->control(b.control), ctx_.field(b.field));
    if (spec_.notesControl)
        setNotesText(window_->control(spec_.notesControl), trimmedQ(ctx_.memo()));
    state_ = FormState::Open;
    if (focused && window_->focusWidget() != focused)
        focused->setFocus(Qt::OtherFocusReason);
}

void UpdateForm::focusFirstField()
{
    if (!window_)
        return;
    // The first field is control 1, or the entry that follows it when control 1 is a prompt.
    std::vector<const ControlSpec*> order;
    for (const ControlSpec& c : spec_.window.controls)
        if (c.number >= spec_.firstField && (c.kind == ControlKind::Entry || c.kind == ControlKind::Memo))
            order.push_back(&c);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->number < b->number; });
    for (const ControlSpec* c : order)
        if (QWidget* w = window_->control(c->number); w && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
}

void UpdateForm::abandon()
{
    if (state_ == FormState::Finished)
        return;
    state_ = FormState::Finished;
    // The window went with its owner, and the owner's context may be gone too: nothing of it is
    // touched. The tables are released through the station alone.
    tables_.reset();
    leaveProcedure(response_);
    deleteLater();
}

void UpdateForm::finish()
{
    if (state_ == FormState::Finished)
        return;
    state_ = FormState::Finished;
    tables_.reset();
    if (window_) {
        window_->closeNow();
        window_->hide();
        window_->deleteLater();
    }
    leaveProcedure(response_);
    std::function<void()> done = std::move(done_);
    deleteLater();
    if (done)
        done();
}

} // namespace qb
