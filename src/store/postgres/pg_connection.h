#pragma once
// One session with a PostgreSQL server through libpq, as the table driver uses it: made on first
// need and again after it broke, every statement run with bound parameters, every wait for the
// server bounded, and every failure turned into the driver's error state. Used only by the
// PostgreSQL table driver.
//
// A connection pooler in transaction mode gives each transaction whichever server connection is
// free: nothing a session sets up lasts beyond the transaction that made it. So the server's
// timeouts are set for each transaction alone (a statement outside one runs in a transaction of
// its own that sets them first, in the same round trip). Outside a transaction a statement is
// prepared under a name made of its text (whoever prepared a statement of that name, it is this
// one); the first server connection found without it (or with another session's of that name) ran
// nothing, and the session's statements go unnamed from then on. Inside a transaction, where a
// missing statement would end it, statements are never prepared.
#include "store/keyed_table.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qb::pg {

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Up to this many parameters, each bound as text: a value, or an integer written out.
class Params {
public:
    static constexpr int Max = 16;
    void text(std::string_view value); // the value must outlive the statement's run
    void integer(std::int64_t value);
    int count() const { return n_; }
    const char* const* values() const { return values_; }
    const int* lengths() const { return lengths_; }

private:
    int n_ = 0;
    const char* values_[Max] = {};
    int lengths_[Max] = {};
    char numbers_[Max][24] = {};
};

// An integer as the server writes one out (0 for none).
std::int64_t toInt(std::string_view text);

// A statement of the driver.
struct Query {
    std::string sql;
};

class Connection {
public:
    Connection(std::string conninfo, DatabaseOptions options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A session, made when there is none or the last one broke, except while a transaction of the
    // broken session is still to be rolled back: its work is lost and nothing may run in its place.
    int ensure(TableError& err);
    void disconnect();
    bool connected() const;
    // Changes with every new session.
    std::uint64_t session() const { return session_; }
    // Requests sent to the server so far, each one round trip (for the benchmarks and tests).
    std::uint64_t roundTrips() const { return roundTrips_; }
    const DatabaseOptions& options() const { return options_; }

    // Runs a statement of the driver. A read (`idempotent`) that finds the session broken before a
    // transaction began is run once more on a new session: a server restarted meanwhile is not the
    // user's error. Null on failure, with `err` set.
    Result run(const Query& q, const Params& p, TableError& err, bool idempotent = false);
    // A plain command (or several, ';'-separated) without parameters.
    Result command(const std::string& sql, TableError& err, bool idempotent = false);
    // Notices: the session's server process as libpq was told it at connect (a pooler tells its
    // own); and the payloads of the notices that arrived since the last call, without waiting for
    // any. False, with `err` set, when the session turned out to be broken.
    int backendPid() const;
    bool takeNotices(std::vector<std::string>& payloads, TableError& err);

    // Longer waits for schema work (creating, rebuilding) than for a record's operation.
    void setWaitMs(int ms) { waitMs_ = ms; }
    void resetWait();

    // A transaction of the driver's, on a session made first when there is none. It reaches the
    // server with the first statement run in it, in that statement's round trip, with settings of
    // its own: the server ends a statement that runs longer than `statementMs`, a wait for a lock
    // longer than `lockWaitMs`, and the transaction when the station leaves it waiting too long
    // (its locks go free for the others). `begin` is the statement that begins it.
    int beginTransaction(int lockWaitMs, int statementMs, TableError& err, const char* begin = "BEGIN");
    // Begun, and nothing run in it yet: there is nothing on the server to commit or roll back.
    bool beginPending() const { return pending_.has_value(); }
    // Transactions: begun, and still to be committed or rolled back.
    void ended()
    {
        txSession_ = 0;
        pending_.reset();
    }
    bool inTransaction() const { return txSession_ != 0; }

    // The driver's error state for a failed result (or, without one, the session's error).
    int fail(const PGresult* r, TableError& err);
    // Text of libpq or the server as it may be shown: one line, the password never in it.
    std::string shown(std::string text) const;

    // From any thread: the statement or connection under way stops waiting. The server is asked
    // to cancel the statement; what it answers within a moment is the outcome, else the session
    // is given up. Until resume(), nothing more is sent. See Database::interrupt.
    void interrupt();
    void resume();
    // A setting of the session as libpq made it ("keepalives_idle"); empty without a session.
    std::string setting(const char* keyword) const;

private:
    int connect(TableError& err);
    int lostTransaction(TableError& err) const;
    Result attempt(const Query* q, const std::string* sql, const Params* p, TableError& err, bool idempotent);
    bool send(const Query* q, const std::string* sql, const Params* p, Result& out, TableError& err);
    // Statements sent together and answered in one round trip, in one transaction: the last one's
    // result, or the first failure. Each unnamed, or named after its text and prepared where this
    // session is not known to have prepared it (AsKnown).
    struct Piece {
        const std::string* sql;
        const Params* params; // none: the statement takes none
    };
    enum class Naming { Unnamed, AsKnown };
    bool sendPipeline(const std::vector<Piece>& pieces, Naming naming, Result& out, TableError& err);
    // Statements outside a transaction: named, or unnamed once a pooler was found dealing the
    // session's requests to server connections without its statements.
    bool sendAlone(const std::vector<Piece>& pieces, Result& out, TableError& err);
    // The settings of a transaction, as a statement of its own; in a transaction of its own, a
    // statement run outside one keeps no settings after it either.
    std::string settings(int lockWaitMs, int statementMs) const;
    bool collect(Result& out, TableError& err);
    // The results of a pipeline of `messages` up to its end, one a message.
    bool collectPipeline(std::vector<Result>& results, int messages, TableError& err);
    bool succeeded(const Result& r, TableError& err);
    bool wait(TableError& err);
    int broken(const std::string& text, TableError& err);
    int cancelled(TableError& err); // the wait was interrupted: the session is given up
    // A request with the server, from sending it to its last result: only then is a cancel sent.
    void setInFlight(bool on);
    struct InFlight {
        explicit InFlight(Connection& c) : conn(c) { conn.setInFlight(true); }
        ~InFlight() { conn.setInFlight(false); }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        Connection& conn;
    };
    // libpq's own connect, on a thread of its own so that an interrupt ends the wait for it.
    PGconn* connectInterruptibly(std::vector<std::string> keys, std::vector<std::string> values, TableError& err);

    std::string conninfo_;
    std::string password_;  // of the connection string, to keep out of every text shown
    bool readable_ = false; // the connection string parses
    DatabaseOptions options_;
    PGconn* conn_ = nullptr;
    std::uint64_t session_ = 0;
    std::uint64_t sessions_ = 0;
    std::uint64_t txSession_ = 0;
    // A transaction begun and not sent yet: its lock wait, statement time and first statement.
    struct Pending {
        int lockWaitMs;
        int statementMs;
        const char* begin;
    };
    std::optional<Pending> pending_;
    // The statements this session prepared; through a pooler, on some of its server connections.
    std::set<std::string> prepared_;
    bool dealt_ = false; // found behind a pooler in transaction mode: no statement is named
    int waitMs_ = 0;
    bool timedOut_ = false; // the last wait ran out
    std::atomic<bool> interrupted_{false};
    std::mutex cancelMutex_;           // guards the three below
    std::shared_ptr<PGcancel> cancel_; // the session's cancel request, while there is one
    bool cancelSent_ = false;          // for the operation under way
    bool inFlight_ = false;            // a request is with the server
    std::uint64_t roundTrips_ = 0;
};

} // namespace qb::pg
