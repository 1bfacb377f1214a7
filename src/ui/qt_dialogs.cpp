#include "ui/qt_dialogs.h"

#include "ui/help.h"
#include "ui/name_icon_provider.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace qb {

namespace {

// The window a dialog opens over: the scope's (none: the middle of the screen), else the active one.
QWidget* dialogParent()
{
    if (DialogOwner::scoped())
        return qobject_cast<QWidget*>(DialogOwner::current());
    return QApplication::activeWindow();
}

QMessageBox::StandardButton toStandard(int answer)
{
    switch (answer) {
    case AnswerYes: return QMessageBox::Yes;
    case AnswerNo: return QMessageBox::No;
    case AnswerCancel: return QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

int fromStandard(int button)
{
    switch (button) {
    case QMessageBox::Yes: return AnswerYes;
    case QMessageBox::No: return AnswerNo;
    case QMessageBox::Cancel: return AnswerCancel;
    case QMessageBox::Ok: return AnswerOk;
    default: return 0;
    }
}

// F1 in a box opens the help at the section about it, as F1 does in every window: a key that
// reaches the box from whichever of its buttons has the focus.
class HelpKey final : public QObject {
public:
    HelpKey(QMessageBox& box, QString title) : QObject(&box), title_(std::move(title)) { box.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress)
            return false;
        const auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() != Qt::Key_F1 || k->modifiers() != Qt::NoModifier)
            return false;
        showHelp(helpKeywordForMessage(title_));
        return true;
    }

private:
    QString title_;
};

void offerHelp(QMessageBox& box, const QString& title)
{
    new HelpKey(box, title); // owned by the box
}

class QtDialogs final : public Dialogs {
public:
    int message(const MessageRequest& r) override
    {
        QMessageBox box(r.icon == MessageIcon::Question ? QMessageBox::Question : QMessageBox::Warning, r.title, r.text,
                        QMessageBox::NoButton, dialogParent());
        // Texts carry file names, which may hold "<" or "&": never read them as markup.
        box.setTextFormat(Qt::PlainText);
        for (int a : {AnswerOk, AnswerYes, AnswerNo, AnswerCancel})
            if (r.buttons & a)
                box.addButton(toStandard(a));
        box.setDefaultButton(toStandard(r.defaultButton));
        // Esc answers the way the default does when there is no Cancel.
        if (!(r.buttons & AnswerCancel))
            box.setEscapeButton(box.button(toStandard(r.defaultButton)));
        box.setWindowModality(Qt::ApplicationModal);
        offerHelp(box, r.title);
        return fromStandard(box.exec());
    }

    std::optional<QString> openFile(const QString& title, const FileFilters& filters,
                                    const QString& initialName) override
    {
        // Qt's own dialog, whose icons and types come from the file names alone: a desktop's
        // dialog in this process would open the files it lists, the database's among them. It shows
        // the descriptions alone, as the forms write them.
        // One at a time in the whole program: a second ask while one is open (a press queued
        // before it opened, another form's) brings that one to the front and is answered "none".
        static QPointer<QFileDialog> open;
        if (open) {
            open->raise();
            open->activateWindow();
            return std::nullopt;
        }
        NameIconProvider icons; // outlives the dialog and the model that asks it
        QFileDialog dialog(dialogParent(), title, initialName, nameFilters(filters).join(QStringLiteral(";;")));
        open = &dialog;
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        dialog.setIconProvider(&icons);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    [[noreturn]] void halt(const QString& haltText) override
    {
        std::fprintf(stderr, "%s\n", haltText.toLocal8Bit().constData());
        std::fflush(stderr);
        std::exit(1);
    }

    void notice(const QString& title, const QString& text) override { noticeWithAction(title, text, QString()); }

    bool noticeWithAction(const QString& title, const QString& text, const QString& action) override
    {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, dialogParent());
        box.setTextFormat(Qt::PlainText); // the text names a path
        QPushButton* extra = action.isEmpty() ? nullptr : box.addButton(action, QMessageBox::ActionRole);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        offerHelp(box, title);
        box.exec();
        return extra && box.clickedButton() == extra;
    }
};

} // namespace

Dialogs& qtDialogs()
{
    static QtDialogs qt;
    return qt;
}

} // namespace qb
