// Qt's dialogs as the program shows the catalogue's messages: answered from the keyboard, texts
// shown as written, over the window that raised them.
#include "dialogs/dialogs.h"
#include "messages/messages.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

using namespace qb;

class QtDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void qtBoxAnswersKeys_data();
    void qtBoxAnswersKeys();
    void qtBoxShowsTextAsWritten();
    void qtDialogsOpenOverTheirOwner();
    void qtOpensOneFileDialogAtATime();
};

// The program's own message box, driven by the keyboard as a user would: the key goes to the
// widget that has the focus in the box.
void QtDialogsTest::qtBoxAnswersKeys_data()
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

void QtDialogsTest::qtBoxAnswersKeys()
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
void QtDialogsTest::qtBoxShowsTextAsWritten()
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
void QtDialogsTest::qtDialogsOpenOverTheirOwner()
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

// A second ask for a file while the dialog is open (from a press queued before it opened, or from
// another form) opens no second dialog: it is answered "none" at once, the first stays.
void QtDialogsTest::qtOpensOneFileDialogAtATime()
{
    setDialogs(nullptr);
    const FileFilters filters{{QStringLiteral("Text"), QStringLiteral("*.txt")}};
    const auto openDialogs = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<QFileDialog*>(w) && w->isVisible() ? 1 : 0;
        return n;
    };
    const auto closeActive = [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    };
    int most = 0;
    bool secondReturned = false, looked = false;
    std::optional<QString> second = QStringLiteral("not asked");
    QTimer::singleShot(0, [&] {
        most = std::max(most, openDialogs());
        // Were a second dialog to open, this would find it and close it.
        QTimer::singleShot(0, [&] {
            most = std::max(most, openDialogs());
            closeActive();
            looked = true;
        });
        second = dialogs().openFile(QStringLiteral("Choose a File"), filters, QString());
        secondReturned = true;
        most = std::max(most, openDialogs());
        closeActive(); // the first
    });
    // A dialog left open is closed by a later timer, so the test cannot hang.
    QTimer safety;
    connect(&safety, &QTimer::timeout, closeActive);
    safety.start(5000);
    QCOMPARE(dialogs().openFile(QStringLiteral("Choose a File"), filters, QString()), std::nullopt);
    QVERIFY(secondReturned);
    QCOMPARE(second, std::nullopt);
    QTRY_VERIFY(looked);
    QCOMPARE(most, 1);
    // Once it closed, the next ask opens one again.
    bool opened = false;
    QTimer::singleShot(0, [&] {
        opened = openDialogs() == 1;
        closeActive();
    });
    QCOMPARE(dialogs().openFile(QStringLiteral("Choose a File"), filters, QString()), std::nullopt);
    QVERIFY(opened);
}

QB_TEST(QtDialogsTest)
#include "tst_qt_dialogs.moc"
