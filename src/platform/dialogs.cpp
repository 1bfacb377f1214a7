#include "platform/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace qb {

FileFilters parseFileFilters(const QString& text)
{
    FileFilters out;
    const QStringList parts = text.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out.emplace_back(parts[i], parts[i + 1]);
    return out;
}

QStringList nameFilters(const FileFilters& filters)
{
    QStringList out;
    for (const auto& [desc, pattern] : filters) {
        QString p = pattern;
        p.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (p == QLatin1String("*.*"))
            p = QStringLiteral("*"); // every file, also one without a dot
        // Qt takes the last parentheses as the patterns and, told to hide them, shows the rest: the
        // description as written, once, even when it names its pattern itself.
        out << QStringLiteral("%1 (%2)").arg(desc, p);
    }
    return out;
}

namespace {

std::vector<QPointer<QObject>>& ownerScopes()
{
    static std::vector<QPointer<QObject>> scopes;
    return scopes;
}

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
        return fromStandard(box.exec());
    }

    std::optional<QString> openFile(const QString& title, const FileFilters& filters,
                                    const QString& initialName) override
    {
        // Qt's own dialog: it shows the descriptions alone, as the forms write them.
        const QString name = QFileDialog::getOpenFileName(
            dialogParent(), title, initialName, nameFilters(filters).join(QStringLiteral(";;")), nullptr,
            QFileDialog::HideNameFilterDetails | QFileDialog::DontUseNativeDialog);
        if (name.isEmpty())
            return std::nullopt;
        return name;
    }

    [[noreturn]] void halt(const QString& haltText) override
    {
        std::fprintf(stderr, "%s\n", haltText.toLocal8Bit().constData());
        std::fflush(stderr);
        std::exit(1);
    }

    void notice(const QString& title, const QString& text) override
    {
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, dialogParent());
        box.setTextFormat(Qt::PlainText); // the text names a path
        box.exec();
    }
};

Dialogs* installed = nullptr;

} // namespace

DialogOwner::DialogOwner(QObject* window)
{
    ownerScopes().emplace_back(window);
}

DialogOwner::~DialogOwner()
{
    ownerScopes().pop_back();
}

bool DialogOwner::scoped()
{
    return !ownerScopes().empty();
}

QObject* DialogOwner::current()
{
    // A scope's window that has closed meanwhile gives way to the scope around it.
    const auto& scopes = ownerScopes();
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        if (QObject* w = *it; w && w->property("visible").toBool())
            return w;
    return nullptr;
}

Dialogs& dialogs()
{
    static QtDialogs qt;
    return installed ? *installed : qt;
}

void setDialogs(Dialogs* d)
{
    installed = d;
}

} // namespace qb
