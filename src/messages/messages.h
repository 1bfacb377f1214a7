#pragma once
// The catalogue of numbered standard messages about tables and records.
#include "dialogs/dialogs.h"
#include "store/keyed_table.h"

#include <QString>

namespace qb {

enum MessageNumber : int {
    MSG_INVALID_FILE = 1,
    MSG_INVALID_KEY = 2,
    MSG_KEY_REBUILD_ERROR = 3,
    MSG_CREATE_ERROR = 4,
    MSG_CREATED_OPEN_ERROR = 5,
    MSG_INSERT_ERROR = 14,
    MSG_UPDATE_ERROR = 15,
    MSG_CHANGE_RETRY = 16,
    MSG_DELETE_ERROR = 17,
    MSG_DELETE_RETRY = 18,
    MSG_CONFIRM_CANCEL = 23,
    MSG_DUPLICATE_KEY = 24,
    MSG_PROJECT_NAME_REQUIRED = 25, // a project is saved with a blank name
    MSG_FILE_LOAD_ERROR = 26,
    MSG_CONFIRM_STOP_LOADING = 27,
    MSG_FILE_EMPTY = 28,
    MSG_FILE_ACCESS_ERROR = 30,
    MSG_CONFIRM_DELETE = 32,
    MSG_SAVE_CHANGES = 33,
};

// The description of the last table error, at most 150 characters.
QString ErrorText(const TableError& error);

// What a message shows, without showing it; nullopt for a number outside the catalogue.
struct ComposedMessage {
    MessageRequest request;
    QString haltText; // non-empty: the message ends the application (message 2 only on No)
};
std::optional<ComposedMessage> composeMessage(const TableError& error, int number, const QString& text1 = {},
                                              const QString& text2 = {}, const QString& text3 = {},
                                              const QString& text4 = {});

// Show message `number` with the texts placed into it (trailing spaces removed) and return the
// answer. Messages that end the application do not return. Unknown numbers show nothing, return 0.
// MSG_DELETE_ERROR names the table in `text1` and, when `text2` is given, the probable cause.
int ShowStandardMessage(const TableError& error, int number, const QString& text1 = {}, const QString& text2 = {},
                        const QString& text3 = {}, const QString& text4 = {});

} // namespace qb
