#pragma once
// Helpers shared by the data tests: a station on a file in a temporary directory, records put in
// and read back through a context, and raw SQL for damaging a file as another program might.
#include "data/context.h"
#include "store/text_qstring.h"
#include "support/peer.h"
#include "support/test_store.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace datatest {

// A database file of its own; more stations may share it through path.
struct TempFile {
    QTemporaryDir dir;
    QString path = dir.filePath("tallydb.sqlite");
    std::unique_ptr<qb::Station> station(int busyTimeoutMs = 2000) const
    {
        return std::make_unique<qb::Station>(path.toStdString(), qb::DatabaseOptions{busyTimeoutMs});
    }
};

// A database of its own on either engine; more stations may share it.
struct TempStore : qbtest::TestStore {
    using TestStore::TestStore;
    std::unique_ptr<qb::Station> station(int busyTimeoutMs = 2000) const
    {
        qb::DatabaseOptions options;
        options.busyTimeoutMs = busyTimeoutMs;
        return std::make_unique<qb::Station>(location(), options);
    }
};

// The store of a test on the engine under test, or the test fails saying why there is none.
#define QB_READY(store) QVERIFY2((store).ready(), qPrintable((store).problem()))

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs SQL through a connection of its own; returns SQLite's message, empty on success.
inline QString rawExec(const QString& path, const QString& sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    char* msg = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg);
    QString text = rc == SQLITE_OK ? QString() : QString::fromUtf8(msg ? msg : "failed");
    sqlite3_free(msg);
    sqlite3_close(db);
    return text;
}

// The first column of the first row of a query, -1 when it fails.
inline qint64 rawInt(const QString& path, const QString& sql)
{
    qint64 out = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            out = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// The first column of the first row of a query as text, empty when there is none.
inline QString rawText(const QString& path, const QString& sql)
{
    QString out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// The first column of every row of a query.
inline QStringList rawTexts(const QString& path, const QString& sql)
{
    QStringList out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// Names of the tables in the file, without the engine's own (sqlite_sequence).
inline QStringList sqlTables(const QString& path)
{
    QStringList out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(
            db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name", -1, &s,
            nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

// Fills the buffer field by field (values cut or padded) and adds the record.
inline int addRecord(qb::Context& ctx, qb::TableId id, const QStringList& fields, const QString& memo = {})
{
    ctx.clear(id);
    for (int i = 0; i < fields.size(); ++i)
        ctx.set({id, i}, qb::fromQString(fields[i]));
    if (!memo.isEmpty())
        ctx.memo() = qb::fitted(qb::fromQString(memo), ctx.def(id).memoWidth);
    return ctx.add(id);
}

// One field of every record, in the order of a key, optionally from a key value on while the
// first key field keeps that value.
inline QStringList readAll(qb::Context& ctx, qb::TableId id, int key, int field)
{
    QStringList out;
    if (ctx.setStart(id, key) != 0)
        return {QStringLiteral("<setStart failed>")};
    while (ctx.next(id) == 0)
        out << qb::trimmedQ(ctx.field(id, field));
    return out;
}

// Reads the record whose first-key field has this value into the buffer.
inline bool find(qb::Context& ctx, qb::TableId id, int field, const QString& value)
{
    ctx.clear(id);
    ctx.set({id, field}, qb::fromQString(value));
    return ctx.getByKey(id, 0) == 0;
}

// Starts copies of the station peer that open `tables` of `database` the moment they are told
// to, all at once (the peer's `open`: a table list may begin with --hold=<what>).
inline bool openTogether(const QString& database, std::vector<std::unique_ptr<QProcess>>& peers,
                         const QStringList& tables)
{
    for (auto& p : peers) {
        p = std::make_unique<QProcess>();
        if (!qbtest::startPeer(*p, QStringList{"open", database} + tables) ||
            qbtest::waitForLine(*p, "ready").isEmpty())
            return false;
    }
    for (auto& p : peers)
        p->write("go\n");
    for (auto& p : peers)
        p->waitForBytesWritten();
    return true;
}

} // namespace datatest
