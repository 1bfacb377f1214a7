/*
 * Turns a message number and a table error into a dialog and passes the user's answer back.
 * composeMessage picks wording, icon, buttons and default answer without showing anything;
 * ShowStandardMessage hands that request to the object dialogs() returns and then acts on the
 * answer. A halt text travelling beside the request marks a message that can end the program, so
 * giving one to a message changes what its callers see. Nothing is remembered between calls.
 */
#include "messages/messages.h"

namespace qb {

namespace {

// Walks back from the end over plain spaces, so tabs and other blanks stay. Text of spaces alone
// comes out empty, and "AB  " goes from length 4 to 2.
QString rtrim(const QString& s)
{
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1) == QLatin1Char(' '))
        --n;
    return s.left(n);
}

} // namespace

// DriverFailure is one code for many causes, so the driver's own text and code are shown instead:
// "disk full  " with code "13" gives "disk full (13)". The cut comes last and counts the code in
// parentheses too.
QString ErrorText(const TableError& error)
{
    QString text;
    if (error.code == DriverFailure)
        text = rtrim(QString::fromStdString(error.text)) + QStringLiteral(" (") +
               rtrim(QString::fromStdString(error.driverCode)) + QStringLiteral(")");
    else
        text = rtrim(QString::fromStdString(errorCodeText(error.code))) + QStringLiteral(" (") +
               QString::number(error.code) + QStringLiteral(")");
    return text.left(150);
}

// The last two texts are unnamed because no message places them.
std::optional<ComposedMessage> composeMessage(const TableError& error, int number, const QString& text1,
                                              const QString& text2, const QString&, const QString&)
{
    const QString et = ErrorText(error);
    const QString t1 = rtrim(text1);
    const QString t2 = rtrim(text2);
    const auto ex = MessageIcon::Exclamation;
    const auto qu = MessageIcon::Question;
    // Leaving out the last argument gives an empty halt text, which makes the message one that
    // returns to its caller.
    auto make = [](QString title, QString text, MessageIcon icon, int buttons, int def, QString halt = {}) {
        return ComposedMessage{MessageRequest{std::move(title), std::move(text), icon, buttons, def}, std::move(halt)};
    };
    switch (number) {
    case MSG_INVALID_FILE:
        return make("Invalid File", "Error: (" + et + ") accessing " + t1 + ".  Press OK to end this application.", ex,
                    AnswerOk, AnswerOk, "Invalid File!");
    // A halt text goes with this question too; ShowStandardMessage skips the halt when the answer
    // is Yes.
    case MSG_INVALID_KEY:
        return make("Invalid Key", t1 + " key file is invalid.  Do you want to rebuild the key?", qu,
                    AnswerYes | AnswerNo, AnswerYes, "Invalid Key!");
    case MSG_KEY_REBUILD_ERROR:
        return make("Key Rebuild Error",
                    "Error: (" + et + ") repairing key for " + t1 + ".  Press OK to end this application.", ex,
                    AnswerOk, AnswerOk, "Error Rebuilding Key!");
    case MSG_CREATE_ERROR:
        return make("File Creation Error",
                    "Error: (" + et + ") creating " + t1 + ".  Press OK to end this application.", ex, AnswerOk,
                    AnswerOk, "File Creation Error!");
    case MSG_CREATED_OPEN_ERROR:
        return make("File Creation Error",
                    "Error: (" + et + ") opening created file:" + t1 + ".  Press OK to end this application.", ex,
                    AnswerOk, AnswerOk, "File Creation Error!");
    case MSG_INSERT_ERROR:
        return make("Record Insert Error", "An error was experienced during the update of record.  Error: " + et + ".",
                    ex, AnswerOk, AnswerOk);
    case MSG_UPDATE_ERROR:
        // NoError here stands for an update that failed without a table error, so the text leaves
        // out both the error and t1.
        return make("Update Operation Error",
                    error.code == NoError ? QStringLiteral("This record was changed by another station.")
                                          : "An error (" + et +
                                                ") was experienced when attempting to update a record from the file.  "
                                                "Probable Cause: " +
                                                t1 + ".",
                    ex, AnswerOk, AnswerOk);
    case MSG_CHANGE_RETRY:
        return make("Record Update Error",
                    "An error was experienced changing this record.  Do you want to try to save again?", ex,
                    AnswerYes | AnswerNo | AnswerCancel, AnswerCancel);
    // t2 is already trimmed, so a cause made of spaces adds no sentence.
    case MSG_DELETE_ERROR:
        return make("Delete Operation Error",
                    "An error (" + et + ") was experienced when attempting to delete a record from the file " + t1 +
                        "." + (t2.isEmpty() ? QString() : "  Probable Cause: " + t2 + "."),
                    ex, AnswerOk, AnswerOk);
    case MSG_DELETE_RETRY:
        return make("Record Update Error",
                    "An error was experienced deleting this record.  Do you want to try to save again?", ex,
                    AnswerYes | AnswerNo | AnswerCancel, AnswerCancel);
    // Without a Cancel button the Qt dialog answers Esc with the default, so Enter and Esc both
    // mean No.
    case MSG_CONFIRM_CANCEL:
        return make("Update Cancelled", "Are you sure you want to cancel?", qu, AnswerYes | AnswerNo, AnswerNo);
    case MSG_DUPLICATE_KEY:
        return make("Duplicate Key Error", "Adding this record creates a duplicate entry for the key:" + t1, ex,
                    AnswerOk, AnswerOk);
    case MSG_PROJECT_NAME_REQUIRED:
        return make("Project Name Required", "A project needs a name.  Type the project's name, then press OK.", ex,
                    AnswerOk, AnswerOk);
    case MSG_FILE_LOAD_ERROR:
        return make("File Load Error", t1 + " File Load Error.  Error: " + et + ".", ex, AnswerOk, AnswerOk);
    case MSG_CONFIRM_STOP_LOADING:
        return make("Cancel Request", "Are you certain you want to stop loading " + t1 + "?", qu,
                    AnswerOk | AnswerCancel, AnswerCancel);
    case MSG_FILE_EMPTY:
        return make("File Load Error", t1 + " File Load Error.  The file you've requested contains no text.", ex,
                    AnswerOk, AnswerOk);
    case MSG_FILE_ACCESS_ERROR:
        return make("File Access Error", "File (" + t1 + ") could not be opened.  Error: " + et + ".", ex, AnswerOk,
                    AnswerOk);
    case MSG_CONFIRM_DELETE:
        return make("Confirm Delete",
                    "You've selected to delete the highlighted record.  Press OK to confirm deletion of this record.",
                    qu, AnswerOk | AnswerCancel, AnswerCancel);
    // Enter and Esc differ here: the default is No, while Esc gives Cancel because that button is
    // present.
    case MSG_SAVE_CHANGES:
        return make("Update Cancelled", "Do you want to save the changes to this record?", qu,
                    AnswerYes | AnswerNo | AnswerCancel, AnswerNo);
    default: return std::nullopt;
    }
}

int ShowStandardMessage(const TableError& error, int number, const QString& text1, const QString& text2,
                        const QString& text3, const QString& text4)
{
    const auto m = composeMessage(error, number, text1, text2, text3, text4);
    if (!m)
        return 0;
    const int answer = dialogs().message(m->request);
    if (!m->haltText.isEmpty()) {
        // Just one answer spares the program: Yes to the invalid key question. The Qt halt does
        // not return, so with it the return below is reached for that answer alone.
        if (number != MSG_INVALID_KEY || answer != AnswerYes)
            dialogs().halt(m->haltText);
        return AnswerYes;
    }
    return answer;
}

} // namespace qb
