// The form's life as a state: what its controls report while the form shows the record in them
// (as it opens, as it comes back to the front) is not the user's typing, so a record only shown is
// no edit; and a form that ended while its file dialog was open takes nothing from the dialog.
#include "data/globals.h"
#include "form_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include "dialogs/dialogs.h"
#include "store/text_qstring.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <functional>

using namespace qb;
using namespace formtest;

namespace {

// The file dialog: while it is open `meanwhile` runs, then it returns `chosen`. No other question
// is expected.
class FileDialogMeanwhile final : public Dialogs {
public:
    FileDialogMeanwhile(QString chosen, std::function<void()> meanwhile)
        : chosen_(std::move(chosen)), meanwhile_(std::move(meanwhile))
    {
        setDialogs(this);
    }
    ~FileDialogMeanwhile() override { setDialogs(nullptr); }
    int message(const MessageRequest& r) override
    {
        QTest::qFail(qPrintable(QStringLiteral("unexpected message: ") + r.title), __FILE__, __LINE__);
        return r.defaultButton;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override
    {
        ++asked;
        if (meanwhile_)
            meanwhile_();
        return chosen_;
    }
    [[noreturn]] void halt(const QString& haltText) override { throw qbtest::Halted(haltText); }
    void notice(const QString&, const QString&) override {}
    int asked = 0;

private:
    QString chosen_;
    std::function<void()> meanwhile_;
};

// The file /src/main.clw of project Alpha, stored with `notes` and read for a change.
void storeForChange(Fixture& fx, const FormTraits& t, const QString& notes = {})
{
    fx.addProject("Alpha");
    fx.addItem(TableId::Ctext, "Alpha", "/src/main.clw", notes.toUtf8().constData());
    fx.primeRecord(t, "Alpha", "/src/main.clw");
}

} // namespace

class FormStatesTest : public QObject {
    Q_OBJECT
private slots:
    void showingIsNoEdit_data();
    void showingIsNoEdit();
    void endedWhileTheFileDialogIsOpen();
};

void FormStatesTest::showingIsNoEdit_data()
{
    // Notes as another program may have stored them: the notes box shows them otherwise than they
    // are stored (line ends of other systems, separators of its own).
    QTest::addColumn<QString>("notes");
    QTest::newRow("CR LF") << QStringLiteral("first line\r\nsecond line");
    QTest::newRow("CR") << QStringLiteral("first line\rsecond line");
    QTest::newRow("paragraph separator") << QStringLiteral("first line") + QChar(0x2029) + QStringLiteral("second");
}

void FormStatesTest::showingIsNoEdit()
{
    QFETCH(QString, notes);
    const FormTraits& t = traits(FormId::UpdFiles);
    Fixture fx;
    storeForChange(fx, t, notes);
    const auto stored = fx.find(TableId::Ctext, "Alpha", QStringLiteral("/src/main.clw"));
    QVERIFY(stored);
    qbtest::ScriptedDialogs dialogs; // a question about saving fails the test
    Window* w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    // Shown again when the form comes back to the front.
    QVERIFY(Fixture::awayAndBack(w));
    QTest::keyClick(w->control(t.cancel), Qt::Key_Space);
    QVERIFY(!Fixture::openForm());
    QCOMPARE(fx.response(), int(RequestCancelled));
    QCOMPARE(fx.find(TableId::Ctext, "Alpha", QStringLiteral("/src/main.clw")), stored);
}

void FormStatesTest::endedWhileTheFileDialogIsOpen()
{
    // The form's window goes while the user is in its file dialog (its browse ended meanwhile).
    const FormTraits& t = traits(FormId::UpdFiles);
    Fixture fx;
    storeForChange(fx, t);
    QPointer<Window> w;
    FileDialogMeanwhile dialogs(QStringLiteral("/src/chosen.clw"), [&w] { delete w.data(); });
    w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    auto* fileButton = w->controlAs<QAbstractButton>(t.fileButton);
    QVERIFY(fileButton);
    fileButton->click();
    QCOMPARE(dialogs.asked, 1);
    QVERIFY(!w);
    // Nothing of the dialog reached the buffer, nothing was written, and the call left its response.
    QCOMPARE(trimmedQ(fx.ctx().field({t.table, t.fileField})), QStringLiteral("/src/main.clw"));
    QVERIFY(fx.find(TableId::Ctext, "Alpha", QStringLiteral("/src/main.clw")));
    QVERIFY(!fx.find(TableId::Ctext, "Alpha", QStringLiteral("/src/chosen.clw")));
    QCOMPARE(fx.response(), int(RequestCancelled));
}

QB_TEST(FormStatesTest)
#include "tst_form_states.moc"
