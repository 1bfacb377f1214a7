/*
 * Checks the wording and behaviour of the numbered standard messages. The rows of composes_data
 * run through composes, which calls composeMessage and compares the request it builds, so nothing
 * is shown there. Two more tests build their errors by hand, to see how ErrorText cuts and trims
 * and how a delete error takes a second text. The last two go through ShowStandardMessage with
 * ScriptedDialogs answering for the user, and look at how the call ends: with the answer, with a
 * Halted exception, or with 0 when the number has no message.
 */
#include "messages/messages.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QTest>

using namespace qb;

// Qt Test runs each private slot as a test, except composes_data, which it calls first to get the
// rows for composes. Each test makes its own TableError, so no error carries over from one to the
// next.
class MessageCatalogueTest : public QObject {
    Q_OBJECT
private slots:
    void composes_data();
    void composes();
    void errorTextIsCutAt150();
    void deleteErrorNamesItsCause();
    void endingMessagesHalt();
    void unknownNumbersShowNothing();
};

// The first three columns are the input, the other five the expected request. Values must be
// streamed in the order of the addColumn calls; a row's name is only a label, and it is the number
// column that picks the message.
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
    // The file name goes in with three trailing blanks and must come out without them, directly
    // before the period. The doubled backslash is one character in the name.
    QTest::newRow("1 invalid file") << 1 << 47 << "tallydb\\!ctext   "
                                    << "Invalid File"
                                    << "Error: (Invalid File (47)) accessing tallydb\\!ctext.  Press OK to end this "
                                       "application."
                                    << ok << ok << false;
    // Here the error code is set but must not appear in the text: the message asks a question
    // instead of reporting error 46.
    QTest::newRow("2 invalid key") << 2 << 46 << "tallydb\\!icons"
                                   << "Invalid Key"
                                   << "tallydb\\!icons key file is invalid.  Do you want to rebuild the key?"
                                   << (yes | no) << yes << true;
    QTest::newRow("3 rebuild error") << 3 << 46 << "tallydb\\!icons"
                                     << "Key Rebuild Error"
                                     << "Error: (Key File Must Be Rebuilt (46)) repairing key for tallydb\\!icons.  "
                                        "Press OK to end this application."
                                     << ok << ok << false;
    QTest::newRow("4 create error") << 4 << 2 << "tallydb\\!helpids"
                                    << "File Creation Error"
                                    << "Error: (File Not Found (2)) creating tallydb\\!helpids.  Press OK to end this "
                                       "application."
                                    << ok << ok << false;
    // The missing space after "file:" is expected, and the comparison is exact, so tidying the
    // wording in the catalogue fails this row. The title is the same as for message 4.
    QTest::newRow("5 no space after file:")
        << 5 << 2 << "tallydb\\!helpids"
        << "File Creation Error"
        << "Error: (File Not Found (2)) opening created file:tallydb\\!helpids.  Press OK to end this application."
        << ok << ok << false;
    QTest::newRow("14 insert error") << 14 << 33 << ""
                                     << "Record Insert Error"
                                     << "An error was experienced during the update of record.  Error: Record Not "
                                        "Available (33)."
                                     << ok << ok << false;
    // Message 15 has two forms, chosen by the error. With code 0 the text is a fixed sentence and
    // the text passed in does not show as a cause; with code 33, in the next row, the error is
    // named and the passed text follows "Probable Cause:".
    QTest::newRow("15 no error pending") << 15 << 0 << "Record Changed by Another Station"
                                         << "Update Operation Error"
                                         << "This record was changed by another station." << ok << ok << false;
    QTest::newRow("15 with error") << 15 << 33 << "Record Changed/Deleted by Another Station"
                                   << "Update Operation Error"
                                   << "An error (Record Not Available (33)) was experienced when attempting to update "
                                      "a record from the file.  Probable Cause: Record Changed/Deleted by Another "
                                      "Station."
                                   << ok << ok << false;
    // Three buttons with Cancel as the default, yet the icon is not the question icon, although
    // the text asks something. Message 18 has the same mix.
    QTest::newRow("16 change retry") << 16 << 0 << ""
                                     << "Record Update Error"
                                     << "An error was experienced changing this record.  Do you want to try to save "
                                        "again?"
                                     << (yes | no | cancel) << cancel << false;
    // With only the file name given, the text ends after it. The probable cause appears when a
    // second text is passed, which deleteErrorNamesItsCause covers.
    QTest::newRow("17 delete error") << 17 << 33 << "HelpIds"
                                     << "Delete Operation Error"
                                     << "An error (Record Not Available (33)) was experienced when attempting to "
                                        "delete a record from the file HelpIds."
                                     << ok << ok << false;
    QTest::newRow("18 delete retry") << 18 << 0 << ""
                                     << "Record Update Error"
                                     << "An error was experienced deleting this record.  Do you want to try to save "
                                        "again?"
                                     << (yes | no | cancel) << cancel << false;
    QTest::newRow("23 confirm cancel") << 23 << 0 << ""
                                       << "Update Cancelled"
                                       << "Are you sure you want to cancel?" << (yes | no) << no << true;
    QTest::newRow("24 no space after colon")
        << 24 << 40 << "TEX:TextKey"
        << "Duplicate Key Error"
        << "Adding this record creates a duplicate entry for the key:TEX:TextKey" << ok << ok << false;
    // The padded path is trimmed here too, though it opens the sentence: a single space must stand
    // before "File Load Error".
    QTest::newRow("26 load error") << 26 << 2 << "/tmp/x.txt      "
                                   << "File Load Error"
                                   << "/tmp/x.txt File Load Error.  Error: File Not Found (2)." << ok << ok << false;
    QTest::newRow("27 stop loading") << 27 << 0 << "/tmp/x.txt"
                                     << "Cancel Request"
                                     << "Are you certain you want to stop loading /tmp/x.txt?" << (ok | cancel)
                                     << cancel << true;
    // Same title and opening as message 26, but the error is 0, so a fixed reason takes the place
    // of the error text.
    QTest::newRow("28 empty file") << 28 << 0 << "/tmp/x.txt"
                                   << "File Load Error"
                                   << "/tmp/x.txt File Load Error.  The file you've requested contains no text." << ok
                                   << ok << false;
    QTest::newRow("30 access error") << 30 << 33 << "tallydb\\!projects"
                                     << "File Access Error"
                                     << "File (tallydb\\!projects) could not be opened.  Error: Record Not Available "
                                        "(33)."
                                     << ok << ok << false;
    QTest::newRow("32 confirm delete") << 32 << 0 << ""
                                       << "Confirm Delete"
                                       << "You've selected to delete the highlighted record.  Press OK to confirm "
                                          "deletion of this record."
                                       << (ok | cancel) << cancel << true;
    QTest::newRow("25 project name required")
        << 25 << 0 << ""
        << "Project Name Required"
        << "A project needs a name.  Type the project's name, then press OK." << ok << ok << false;
    // Shares its title with message 23, so the two can be told apart only by text and buttons. No
    // is the default, although Cancel is offered as well.
    QTest::newRow("33 save changes") << 33 << 0 << ""
                                     << "Update Cancelled"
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
    // The row gives only a number; set is what supplies the words, so code 33 has to come out as
    // "Record Not Available (33)".
    err.set(errorCode);
    const auto m = composeMessage(err, number, text1);
    // A failed QVERIFY leaves the function, so the lines below never read an empty optional.
    QVERIFY(m.has_value());
    QCOMPARE(m->request.title, title);
    QCOMPARE(m->request.text, text);
    QCOMPARE(m->request.buttons, buttons);
    QCOMPARE(m->request.defaultButton, defaultButton);
    // Only question or not is compared; a change between two other icons would pass unnoticed.
    QCOMPARE(m->request.icon == MessageIcon::Question, question);
}

void MessageCatalogueTest::errorTextIsCutAt150()
{
    // Strings assigned whole: GCC 12 warns wrongly (-Wrestrict) on assigning a literal here.
    TableError err;
    // For a driver failure the words and the code come from the driver's own text and driverCode,
    // so both are filled by hand instead of through set.
    err.code = DriverFailure;
    err.text = std::string(200, 'x');
    err.driverCode = std::string("1");
    // The 200 characters alone are past the limit, before the code in brackets is added, so the
    // result must be exactly 150 long.
    QCOMPARE(ErrorText(err).size(), 150);
    err.text = std::string("database is locked   ");
    // Both parts carry trailing blanks, and each is trimmed before they are joined: "database is
    // locked   " and "5  " give "database is locked (5)".
    err.driverCode = "5  ";
    QCOMPARE(ErrorText(err), QStringLiteral("database is locked (5)"));
    const auto m = composeMessage(err, MSG_INSERT_ERROR);
    QVERIFY(m->request.text.endsWith(QStringLiteral("Error: database is locked (5).")));
}

// The fourth argument is the cause. It and the file name are both padded with two blanks, which
// must be gone before the periods that follow them.
void MessageCatalogueTest::deleteErrorNamesItsCause()
{
    TableError err;
    err.set(RecordNotAvailable);
    const auto m = composeMessage(err, MSG_DELETE_ERROR, "HelpIds  ", "Record Deleted by Another Station  ");
    QVERIFY(m.has_value());
    QCOMPARE(m->request.text, QStringLiteral("An error (Record Not Available (33)) was experienced when attempting to "
                                             "delete a record from the file HelpIds.  Probable Cause: Record Deleted "
                                             "by Another Station."));
}

void MessageCatalogueTest::endingMessagesHalt()
{
    TableError err;
    {
        // The one answer that lets the program go on: Yes to rebuilding the key comes back to the
        // caller, while No to the same message is the first halting case below.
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
    // The halt text is separate from the message title. Messages 4 and 5 share both, so only the
    // number sets those two cases apart.
    const Case cases[] = {{MSG_INVALID_KEY, AnswerNo, "Invalid Key", "Invalid Key!"},
                          {MSG_INVALID_FILE, AnswerOk, "Invalid File", "Invalid File!"},
                          {MSG_KEY_REBUILD_ERROR, AnswerOk, "Key Rebuild Error", "Error Rebuilding Key!"},
                          {MSG_CREATE_ERROR, AnswerOk, "File Creation Error", "File Creation Error!"},
                          {MSG_CREATED_OPEN_ERROR, AnswerOk, "File Creation Error", "File Creation Error!"}};
    for (const auto& c : cases) {
        qbtest::ScriptedDialogs d;
        d.expectMessage(c.title, c.answer);
        // A call that comes back throws nothing and would skip the check in the catch block. The
        // flag turns that into a failure, reported with the halt text of the case.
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
    // The numbers lie below the catalogue (0, -1), in a gap (6), just past message 33 (34) and far
    // beyond it (100).
    for (int n : {0, 6, 34, 100, -1})
        QCOMPARE(ShowStandardMessage(err, n, "x"), 0);
    QVERIFY(d.messages.empty());
}

QB_TEST(MessageCatalogueTest)
#include "tst_messages.moc"
