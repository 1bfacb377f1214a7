#include "messages/messages.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

using namespace qb;

class MessageCatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void composes_data();
    void composes();
    void errorTextIsCutAt150();
    void endingMessagesHalt();
    void unknownNumbersShowNothing();
    void qtBoxAnswersKeys_data();
    void qtBoxAnswersKeys();
    void qtBoxShowsTextAsWritten();
    void qtDialogsOpenOverTheirOwner();
};

void MessageCatalogueTest::composes_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<bool>("question");

    const int ok = AnswerOk, yes = AnswerYes, no = AnswerNo, cancel = AnswerCancel;
    QTest::newRow("1 invalid file") << 1 << 47 << "tallydb\\!ctext   " << "Invalid File"
                                    << "Error: (Invalid File (47)) accessing tallydb\\!ctext.  Press OK to end this "
                                       "application."
                                    << ok << ok << false;
    QTest::newRow("2 invalid key") << 2 << 46 << "tallydb\\!icons" << "Invalid Key"
                                   << "tallydb\\!icons key file is invalid.  Do you want to rebuild the key?"
                                   << (yes | no) << yes << true;
    QTest::newRow("3 rebuild error") << 3 << 46 << "tallydb\\!icons" << "Key Rebuild Error"
                                     << "Error: (Key File Must Be Rebuilt (46)) repairing key for tallydb\\!icons.  "
                                        "Press OK to end this application."
                                     << ok << ok << false;
    QTest::newRow("4 create error") << 4 << 2 << "tallydb\\!helpids" << "File Creation Error"
                                    << "Error: (File Not Found (2)) creating tallydb\\!helpids.  Press OK to end this "
                                       "application."
                                    << ok << ok << false;
    QTest::newRow("5 no space after file:")
        << 5 << 2 << "tallydb\\!helpids" << "File Creation Error"
        << "Error: (File Not Found (2)) opening created file:tallydb\\!helpids.  Press OK to end this application."
        << ok << ok << false;
    QTest::newRow("14 insert error") << 14 << 33 << "" << "Record Insert Error"
                                     << "An error was experienced during the update of record.  Error: Record Not "
                                        "Available (33)."
                                     << ok << ok << false;
    QTest::newRow("15 no error pending") << 15 << 0 << "Record Changed by Another Station"
                                         << "Update Operation Error" << "This record was changed by another station."
                                         << ok << ok << false;
    QTest::newRow("15 with error") << 15 << 33 << "Record Changed/Deleted by Another Station"
                                   << "Update Operation Error"
                                   << "An error (Record Not Available (33)) was experienced when attempting to update "
                                      "a record from the file.  Probable Cause: Record Changed/Deleted by Another "
                                      "Station."
                                   << ok << ok << false;
    QTest::newRow("16 change retry") << 16 << 0 << "" << "Record Update Error"
                                     << "An error was experienced changing this record.  Do you want to try to save "
                                        "again?"
                                     << (yes | no | cancel) << cancel << false;
    QTest::newRow("17 delete error") << 17 << 33 << "HelpIds" << "Delete Operation Error"
                                     << "An error (Record Not Available (33)) was experienced when attempting to "
                                        "delete a record from the file HelpIds."
                                     << ok << ok << false;
    QTest::newRow("18 delete retry") << 18 << 0 << "" << "Record Update Error"
                                     << "An error was experienced deleting this record.  Do you want to try to save "
                                        "again?"
                                     << (yes | no | cancel) << cancel << false;
    QTest::newRow("23 confirm cancel") << 23 << 0 << "" << "Update Cancelled" << "Are you sure you want to cancel?"
                                       << (yes | no) << no << true;
    QTest::newRow("24 no space after colon") << 24 << 40 << "TEX:TextKey" << "Duplicate Key Error"
                                             << "Adding this record creates a duplicate entry for the key:TEX:TextKey"
                                             << ok << ok << false;
    QTest::newRow("26 load error") << 26 << 2 << "/tmp/x.txt      " << "File Load Error"
                                   << "/tmp/x.txt File Load Error.  Error: File Not Found (2)." << ok << ok << false;
    QTest::newRow("27 stop loading") << 27 << 0 << "/tmp/x.txt" << "Cancel Request"
                                     << "Are you certain you want to stop loading /tmp/x.txt?" << (ok | cancel)
                                     << cancel << true;
    QTest::newRow("28 empty file") << 28 << 0 << "/tmp/x.txt" << "File Load Error"
                                   << "/tmp/x.txt File Load Error.  The file you've requested contains no text." << ok
                                   << ok << false;
    QTest::newRow("30 access error") << 30 << 33 << "tallydb\\!projects" << "File Access Error"
                                     << "File (tallydb\\!projects) could not be opened.  Error: Record Not Available "
                                        "(33)."
                                     << ok << ok << false;
    QTest::newRow("32 confirm delete") << 32 << 0 << "" << "Confirm Delete"
                                       << "You've selected to delete the highlighted record.  Press OK to confirm "
                                          "deletion of this record."
                                       << (ok | cancel) << cancel << true;
    QTest::newRow("25 project name required")
        << 25 << 0 << ""
        << "Project Name Required"
        << "A project needs a name.  Type the project's name, then press OK." << ok << ok << false;
    QTest::newRow("33 save changes") << 33 << 0 << "" << "Update Cancelled"
                                     << "Do you want to save the changes to this record?" << (yes | no | cancel) << no
                                     << true;
}

void MessageCatalogueTest::composes()
{
    QFETCH(int, number);
    QFETCH(int, errorCode);
    QFETCH(QString, text1);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(bool, question);
    TableError err;
    err.set(errorCode);
    const auto m = composeMessage(err, number, text1);
    QVERIFY(m.has_value());
    QCOMPARE(m->request.title, title);
    QCOMPARE(m->request.text, text);
    QCOMPARE(m->request.buttons, buttons);
    QCOMPARE(m->request.defaultButton, defaultButton);
    QCOMPARE(m->request.icon == MessageIcon::Question, question);
}

void MessageCatalogueTest::errorTextIsCutAt150()
{
    TableError err;
    err.code = DriverFailure;
    err.text = std::string(200, 'x');
    err.driverCode = "1";
    QCOMPARE(ErrorText(err).size(), 150);
    err.text = "database is locked   ";
    err.driverCode = "5  ";
    QCOMPARE(ErrorText(err), QStringLiteral("database is locked (5)"));
    const auto m = composeMessage(err, MSG_INSERT_ERROR);
    QVERIFY(m->request.text.endsWith(QStringLiteral("Error: database is locked (5).")));
}

void MessageCatalogueTest::endingMessagesHalt()
{
    TableError err;
    {
        qbtest::ScriptedDialogs d;
        d.expectMessage("Invalid Key", AnswerYes);
        QCOMPARE(ShowStandardMessage(err, MSG_INVALID_KEY, "tallydb\\!icons"), int(AnswerYes));
    }
    struct Case {
        int number;
        int answer;
        const char* title;
        const char* halt;
    };
    const Case cases[] = {{MSG_INVALID_KEY, AnswerNo, "Invalid Key", "Invalid Key!"},
                          {MSG_INVALID_FILE, AnswerOk, "Invalid File", "Invalid File!"},
                          {MSG_KEY_REBUILD_ERROR, AnswerOk, "Key Rebuild Error", "Error Rebuilding Key!"},
                          {MSG_CREATE_ERROR, AnswerOk, "File Creation Error", "File Creation Error!"},
                          {MSG_CREATED_OPEN_ERROR, AnswerOk, "File Creation Error", "File Creation Error!"}};
    for (const auto& c : cases) {
        qbtest::ScriptedDialogs d;
        d.expectMessage(c.title, c.answer);
        bool returned = false;
        try {
            ShowStandardMessage(err, c.number, "t");
            returned = true;
        } catch (const qbtest::Halted& h) {
            QCOMPARE(h.haltText, QString::fromLatin1(c.halt));
        }
        QVERIFY2(!returned, c.halt);
    }
}

void MessageCatalogueTest::unknownNumbersShowNothing()
{
    qbtest::ScriptedDialogs d; // any question would fail the test
    TableError err;
    for (int n : {0, 6, 34, 100, -1})
        QCOMPARE(ShowStandardMessage(err, n, "x"), 0);
    QVERIFY(d.messages.empty());
}

// The program's own message box, driven by the keyboard as a user would: the key goes to the
// widget that has the focus in the box.
void MessageCatalogueTest::qtBoxAnswersKeys_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    const int ok = AnswerOk, yes = AnswerYes, no = AnswerNo, cancel = AnswerCancel;
    const int enter = Qt::Key_Return, esc = Qt::Key_Escape;
    QTest::newRow("2 Enter") << 2 << enter << yes;
    QTest::newRow("14 Enter") << 14 << enter << ok;
    QTest::newRow("14 Esc") << 14 << esc << ok;
    QTest::newRow("15 Enter") << 15 << enter << ok;
    QTest::newRow("16 Enter") << 16 << enter << cancel;
    QTest::newRow("16 Esc") << 16 << esc << cancel;
    QTest::newRow("17 Enter") << 17 << enter << ok;
    QTest::newRow("18 Enter") << 18 << enter << cancel;
    QTest::newRow("18 Esc") << 18 << esc << cancel;
    QTest::newRow("23 Enter") << 23 << enter << no;
    QTest::newRow("23 Esc") << 23 << esc << no;
    QTest::newRow("24 Enter") << 24 << enter << ok;
    QTest::newRow("26 Enter") << 26 << enter << ok;
    QTest::newRow("27 Enter") << 27 << enter << cancel;
    QTest::newRow("27 Esc") << 27 << esc << cancel;
    QTest::newRow("28 Esc") << 28 << esc << ok;
    QTest::newRow("30 Enter") << 30 << enter << ok;
    QTest::newRow("32 Enter") << 32 << enter << cancel;
    QTest::newRow("32 Esc") << 32 << esc << cancel;
    QTest::newRow("33 Enter") << 33 << enter << no;
    QTest::newRow("33 Esc") << 33 << esc << cancel;
}

void MessageCatalogueTest::qtBoxAnswersKeys()
{
    QFETCH(int, number);
    QFETCH(int, key);
    QFETCH(int, answer);
    setDialogs(nullptr);
    QWidget owner;
    owner.show();
    owner.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    TableError err;
    err.set(33);
    const auto m = composeMessage(err, number, QStringLiteral("t"));
    QVERIFY(m.has_value());
    bool pressed = false;
    QPointer<QMessageBox> seen;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = box;
        QWidget* target = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(target, Qt::Key(key));
        pressed = true;
    });
    // A box that did not take the key is closed by a later timer, so the test cannot hang.
    QTimer::singleShot(2000, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(-1);
    });
    const int got = dialogs().message(m->request);
    QVERIFY(pressed);
    QCOMPARE(got, answer);
}

// A file name may hold anything a tag or an entity is made of; the box shows it as it is.
void MessageCatalogueTest::qtBoxShowsTextAsWritten()
{
    setDialogs(nullptr);
    TableError err;
    const QString name = QStringLiteral("/tmp/<b>notes</b> &amp; more.txt");
    const auto m = composeMessage(err, MSG_FILE_EMPTY, name);
    QVERIFY(m.has_value());
    QVERIFY(Qt::mightBeRichText(m->request.text)); // taken for markup unless told otherwise
    struct Seen {
        bool found = false;
        QString title;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
    };
    auto look = [](Seen& seen) {
        QTimer::singleShot(0, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.found = true;
            seen.title = box->windowTitle();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                seen.text = label->text();
                seen.format = label->textFormat();
            }
            box->button(QMessageBox::Ok)->click();
        });
    };
    Seen message;
    look(message);
    QCOMPARE(dialogs().message(m->request), int(AnswerOk));
    QVERIFY(message.found);
    QCOMPARE(message.title, QStringLiteral("File Load Error"));
    QCOMPARE(message.text, m->request.text);
    QCOMPARE(message.format, Qt::PlainText);

    Seen notice;
    look(notice);
    dialogs().notice(QStringLiteral("Printed"), QStringLiteral("Written to ") + name);
    QVERIFY(notice.found);
    QCOMPARE(notice.title, QStringLiteral("Printed"));
    QCOMPARE(notice.text, QStringLiteral("Written to ") + name);
    QCOMPARE(notice.format, Qt::PlainText);
}

// A box opens over the window that raised it, not over the active window (the toolbar, say).
void MessageCatalogueTest::qtDialogsOpenOverTheirOwner()
{
    setDialogs(nullptr);
    QWidget owner, active;
    owner.setWindowTitle(QStringLiteral("form"));
    owner.setGeometry(420, 260, 300, 200);
    active.setWindowTitle(QStringLiteral("toolbar"));
    active.setGeometry(0, 0, 200, 40);
    owner.show();
    active.show();
    active.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&active));
    struct Seen {
        QWidget* parent = nullptr;
        QRect geometry;
    };
    auto look = [](Seen& seen) {
        QTimer::singleShot(0, [&seen] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box)
                return;
            seen.parent = box->parentWidget();
            seen.geometry = box->frameGeometry();
            if (auto* m = qobject_cast<QMessageBox*>(box))
                m->defaultButton() ? m->defaultButton()->click() : m->button(QMessageBox::Ok)->click();
            else if (auto* d = qobject_cast<QDialog*>(box))
                d->reject();
        });
    };
    TableError err;
    const auto m = composeMessage(err, MSG_CHANGE_RETRY);
    QVERIFY(m.has_value());
    {
        DialogOwner over(&owner);
        Seen message, notice, file;
        look(message);
        QCOMPARE(dialogs().message(m->request), int(AnswerCancel));
        look(notice);
        dialogs().notice(QStringLiteral("Printed"), QStringLiteral("Written"));
        look(file);
        QCOMPARE(dialogs().openFile(QStringLiteral("Choose a File"),
                                    {{QStringLiteral("Text"), QStringLiteral("*.txt")}}, QString()),
                 std::nullopt);
        for (const Seen* seen : {&message, &notice, &file})
            QCOMPARE(seen->parent, &owner);
        // Centred over the form, its buttons in view on the form.
        QVERIFY2(
            owner.frameGeometry().contains(message.geometry.center()),
            qPrintable(QStringLiteral("%1,%2").arg(message.geometry.center().x()).arg(message.geometry.center().y())));
        {
            // The innermost scope wins; once its window has gone the one around it takes over.
            QWidget inner;
            inner.show();
            DialogOwner nested(&inner);
            QCOMPARE(DialogOwner::current(), &inner);
            inner.hide();
            QCOMPARE(DialogOwner::current(), &owner);
        }
    }
    // A scope of no window: the middle of the screen.
    {
        DialogOwner none(nullptr);
        Seen centred;
        look(centred);
        dialogs().message(m->request);
        QCOMPARE(centred.parent, nullptr);
    }
    // Outside any scope: the active window, as before.
    QCOMPARE(DialogOwner::current(), nullptr);
    active.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&active));
    Seen unowned;
    look(unowned);
    dialogs().message(m->request);
    QCOMPARE(unowned.parent, &active);
}

QB_TEST(MessageCatalogueTest)
#include "tst_messages.moc"
