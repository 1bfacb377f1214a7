#include "store/postgres/pg_connection.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>

namespace qb::pg {

std::int64_t toInt(std::string_view text)
{
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

void Params::text(std::string_view value)
{
    values_[n_] = value.data();
    lengths_[n_] = static_cast<int>(value.size());
    ++n_;
}

void Params::integer(std::int64_t value)
{
    char* buf = numbers_[n_];
    const auto r = std::to_chars(buf, buf + sizeof numbers_[0] - 1, value);
    *r.ptr = '\0';
    values_[n_] = buf;
    lengths_[n_] = static_cast<int>(r.ptr - buf);
    ++n_;
}

namespace {

// SQLSTATEs of a session that is gone (class 08) or that the server ended (57P01..57P03).
bool sessionGone(const char* state)
{
    return state && (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P0", 4) == 0);
}

using Clock = std::chrono::steady_clock;

// After an interrupt, how long the server has to answer its cancel request before the session is
// given up: a server that answers takes a few milliseconds, one that stopped never does.
constexpr std::chrono::milliseconds CancelGrace(50);
// How often a wait looks for an interrupt.
constexpr std::chrono::milliseconds InterruptSlice(10);

// What a failed connect says: for each host tried (a standby and its primary are two), its first
// line; libpq's hints below them, indented, only crowd the message box.
std::string connectFailure(const std::string& message)
{
    std::string out;
    size_t at = 0;
    while (at < message.size()) {
        const size_t end = std::min(message.find('\n', at), message.size());
        const std::string line = message.substr(at, end - at);
        if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
            if (!out.empty())
                out += "; ";
            out += line;
        }
        at = end + 1;
    }
    return out;
}

} // namespace

Connection::Connection(std::string conninfo, DatabaseOptions options)
    : conninfo_(std::move(conninfo)), options_(options)
{
    char* msg = nullptr;
    if (PQconninfoOption* opts = PQconninfoParse(conninfo_.c_str(), &msg)) {
        readable_ = true;
        for (PQconninfoOption* o = opts; o->keyword; ++o)
            if (o->val && std::strcmp(o->keyword, "password") == 0)
                password_ = o->val;
        PQconninfoFree(opts);
    }
    PQfreemem(msg); // it may quote the string, password and all
    resetWait();
}

Connection::~Connection()
{
    disconnect();
}

void Connection::resetWait()
{
    // The server gives up on a statement first; this side only when the server does not answer.
    waitMs_ = options_.statementTimeoutMs + 1000;
}

bool Connection::connected() const
{
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

void Connection::disconnect()
{
    {
        const std::lock_guard<std::mutex> lock(cancelMutex_);
        cancel_.reset();
    }
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
    dealt_ = false;
}

void Connection::interrupt()
{
    interrupted_ = true;
    std::shared_ptr<PGcancel> cancel;
    {
        const std::lock_guard<std::mutex> lock(cancelMutex_);
        // Between requests the flag alone stops the next one; a cancel sent then could meet a
        // later request instead.
        if (!cancel_ || cancelSent_ || !inFlight_)
            return;
        cancelSent_ = true;
        cancel = cancel_;
    }
    // PQcancel waits until the server has taken the request, and a server that stopped never
    // does: it is sent from a thread of its own, which holds the request for as long as it needs.
    try {
        std::thread([cancel] {
            char ignored[256];
            PQcancel(cancel.get(), ignored, sizeof ignored);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the session is given up after the grace instead.
    }
}

void Connection::resume()
{
    interrupted_ = false;
    const std::lock_guard<std::mutex> lock(cancelMutex_);
    cancelSent_ = false;
}

void Connection::setInFlight(bool on)
{
    const std::lock_guard<std::mutex> lock(cancelMutex_);
    inFlight_ = on;
}

std::string Connection::setting(const char* keyword) const
{
    if (!conn_)
        return {};
    std::string out;
    if (PQconninfoOption* opts = PQconninfo(conn_)) {
        for (PQconninfoOption* o = opts; o->keyword; ++o)
            if (o->val && std::strcmp(o->keyword, keyword) == 0)
                out = o->val;
        PQconninfoFree(opts);
    }
    return out;
}

int Connection::cancelled(TableError& err)
{
    err.set(DriverFailure);
    err.text = "the wait for the server was cancelled";
    err.driverCode = "57014";
    err.fault = Fault::Busy;
    disconnect();
    return err.code;
}

PGconn* Connection::connectInterruptibly(std::vector<std::string> keys, std::vector<std::string> values,
                                         TableError& err)
{
    struct Pending {
        std::mutex mutex;
        std::condition_variable cv;
        PGconn* conn = nullptr;
        bool done = false;
        bool abandoned = false;
    };
    auto pending = std::make_shared<Pending>();
    auto connect = [pending, keys = std::move(keys), values = std::move(values)] {
        std::vector<const char*> k, v;
        for (size_t i = 0; i < keys.size(); ++i) {
            k.push_back(keys[i].c_str());
            v.push_back(values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        PGconn* c = PQconnectdbParams(k.data(), v.data(), 1);
        const std::lock_guard<std::mutex> lock(pending->mutex);
        if (pending->abandoned) {
            PQfinish(c);
            return;
        }
        pending->conn = c;
        pending->done = true;
        pending->cv.notify_one();
    };
    try {
        std::thread(connect).detach();
    } catch (const std::system_error&) {
        connect();
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    while (!pending->done) {
        if (interrupted_) {
            // The connect runs on to its end unwatched, and its session is closed then.
            pending->abandoned = true;
            cancelled(err);
            return nullptr;
        }
        pending->cv.wait_for(lock, InterruptSlice);
    }
    return pending->conn;
}

std::string Connection::shown(std::string text) const
{
    for (auto& c : text)
        if (c == '\n' || c == '\t' || c == '\r')
            c = ' ';
    std::string out;
    for (char c : text)
        if (!(c == ' ' && (out.empty() || out.back() == ' ')))
            out += c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    // libpq does not repeat a password in its messages; should a message ever hold it, it goes.
    std::vector<std::string> secrets{password_};
    if (const char* env = std::getenv("PGPASSWORD"))
        secrets.emplace_back(env);
    for (const auto& secret : secrets) {
        if (secret.size() < 4)
            continue;
        for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 8))
            out.replace(at, secret.size(), "********");
    }
    return out;
}

int Connection::broken(const std::string& text, TableError& err)
{
    err.set(DriverFailure);
    err.text = shown(text);
    err.driverCode = "08006";
    err.fault = Fault::Unreachable;
    disconnect();
    return err.code;
}

int Connection::connect(TableError& err)
{
    disconnect();
    if (!readable_) {
        err.set(DriverFailure);
        err.text = "the connection string cannot be read";
        err.driverCode = "08001";
        err.fault = Fault::Unreachable;
        return err.code;
    }
    // The program's own settings come first, so that whatever the user wrote wins; the connection
    // string (a URI or keywords) is expanded in their place. The text encoding comes last: stored
    // values and key order are UTF-8.
    std::vector<std::string> keys, values;
    auto set = [&](const char* k, std::string v) {
        keys.emplace_back(k);
        values.push_back(std::move(v));
    };
    set("fallback_application_name", "quillbox");
    if (!std::getenv("PGCONNECT_TIMEOUT"))
        set("connect_timeout", std::to_string(options_.connectTimeoutSeconds));
    // A server that vanishes from the network is noticed within seconds (5 idle, then 2 probes 2
    // seconds apart: 9), not the system's hours.
    set("keepalives", "1");
    set("keepalives_idle", "5");
    set("keepalives_interval", "2");
    set("keepalives_count", "2");
    set("tcp_user_timeout", std::to_string(options_.statementTimeoutMs));
    set("dbname", conninfo_);
    set("client_encoding", "UTF8");
    conn_ = connectInterruptibly(std::move(keys), std::move(values), err);
    if (!conn_ && err.fault == Fault::Busy)
        return err.code;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        err.set(DriverFailure);
        err.text = shown(connectFailure(conn_ ? PQerrorMessage(conn_) : "out of memory"));
        err.driverCode = "08001";
        err.fault = Fault::Unreachable;
        disconnect();
        return err.code;
    }
    const char* encoding = PQparameterStatus(conn_, "server_encoding");
    if (!encoding || (std::strcmp(encoding, "UTF8") != 0 && std::strcmp(encoding, "SQL_ASCII") != 0)) {
        err.set(DriverFailure);
        err.text = std::string("the database's encoding is ") + (encoding ? encoding : "unknown") +
                   "; Quillbox needs a database in UTF8";
        err.driverCode = "22021";
        disconnect();
        return err.code;
    }
    {
        const std::lock_guard<std::mutex> lock(cancelMutex_);
        cancel_.reset(PQgetCancel(conn_), PQfreeCancel);
    }
    PQsetnonblocking(conn_, 1);
    // The server's notices (a shutdown announced, say) are no one's business on standard error.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    session_ = ++sessions_;
    return 0;
}

std::string Connection::settings(int lockWaitMs, int statementMs) const
{
    return "SELECT set_config('statement_timeout', '" + std::to_string(statementMs) +
           "', true), set_config('lock_timeout', '" + std::to_string(lockWaitMs) +
           "', true), set_config('idle_in_transaction_session_timeout', '10000', true)";
}

int Connection::beginTransaction(int lockWaitMs, int statementMs, TableError& err, const char* begin)
{
    if (ensure(err) != 0)
        return err.code;
    txSession_ = session_;
    pending_ = Pending{lockWaitMs, statementMs, begin};
    return 0;
}

int Connection::lostTransaction(TableError& err) const
{
    err.set(DriverFailure);
    err.text = "the connection to the server was lost; the transaction was rolled back";
    err.driverCode = "08006";
    err.fault = Fault::Unreachable;
    return err.code;
}

int Connection::ensure(TableError& err)
{
    if (txSession_ != 0 && (!connected() || txSession_ != session_)) {
        if (!pending_)
            return lostTransaction(err);
        // Nothing of the transaction has reached the server: it begins on a new session.
        if (!connected() && connect(err) != 0)
            return err.code;
        txSession_ = session_;
        return 0;
    }
    if (connected())
        return 0;
    return connect(err);
}

bool Connection::wait(TableError& err)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs_);
    Clock::time_point giveUp = Clock::time_point::max(); // once interrupted
    const int fd = PQsocket(conn_);
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0) {
            broken(PQerrorMessage(conn_), err);
            return false;
        }
        if (flushed == 0 && !PQisBusy(conn_))
            return true;
        const auto now = Clock::now();
        if (interrupted_ && giveUp == Clock::time_point::max())
            giveUp = now + CancelGrace;
        if (now >= giveUp) {
            cancelled(err);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        if (left <= 0) {
            timedOut_ = true;
            broken("no answer from the server within " + std::to_string((waitMs_ + 999) / 1000) + " seconds", err);
            return false;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, InterruptSlice.count())));
        if (n < 0 && errno != EINTR) {
            broken(std::strerror(errno), err);
            return false;
        }
        if (n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) && !PQconsumeInput(conn_)) {
            broken(PQerrorMessage(conn_), err);
            return false;
        }
    }
}

bool Connection::collect(Result& out, TableError& err)
{
    out.reset();
    for (;;) {
        if (!wait(err))
            return false;
        Result r(PQgetResult(conn_));
        if (!r)
            break;
        const auto st = PQresultStatus(r.get());
        const bool failed = st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR;
        if (!out || (failed && PQresultStatus(out.get()) != PGRES_FATAL_ERROR))
            out = std::move(r);
    }
    if (!out) {
        broken(PQerrorMessage(conn_), err);
        return false;
    }
    return true;
}

bool Connection::succeeded(const Result& r, TableError& err)
{
    const auto st = PQresultStatus(r.get());
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK)
        return true;
    fail(r.get(), err);
    return false;
}

bool Connection::collectPipeline(std::vector<Result>& results, int messages, TableError& err)
{
    results.clear();
    // Each message's result is followed by a null; the pipeline's end is a result of its own.
    for (bool ended = true;;) {
        if (!wait(err))
            return false;
        Result r(PQgetResult(conn_));
        if (!r) {
            ended = true;
            continue;
        }
        if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC)
            break;
        if (!ended || int(results.size()) == messages) {
            broken("the server's answer does not match the request", err);
            return false;
        }
        ended = false;
        results.push_back(std::move(r));
    }
    if (int(results.size()) != messages) {
        broken("the server's answer ended early", err);
        return false;
    }
    return true;
}

namespace {

bool failedResult(const PGresult* r)
{
    const auto st = PQresultStatus(r);
    return st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR;
}

// The first failure of a pipeline's results, or the last one's.
Result& answer(std::vector<Result>& results)
{
    for (Result& r : results)
        if (failedResult(r.get()))
            return r;
    return results.back();
}

bool hasState(const PGresult* r, const char* state)
{
    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    return s && std::strcmp(s, state) == 0;
}

// A statement's name on the server, made of its text: whichever station prepared a statement of
// this name, its text is this one (another text, another name).
std::string statementName(const std::string& sql)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : sql)
        h = (h ^ c) * 1099511628211ull;
    char name[48];
    std::snprintf(name, sizeof name, "qb_%zu_%016llx", sql.size(), static_cast<unsigned long long>(h));
    return name;
}

} // namespace

bool Connection::sendPipeline(const std::vector<Piece>& pieces, Naming naming, Result& out, TableError& err)
{
    std::vector<std::string> names;
    if (naming != Naming::Unnamed)
        for (const Piece& piece : pieces)
            names.push_back(statementName(*piece.sql));
    ++roundTrips_;
    const InFlight request(*this); // until its answer is in
    bool sent = PQenterPipelineMode(conn_);
    int messages = 0;
    for (size_t i = 0; i < pieces.size() && sent; ++i) {
        const Piece& piece = pieces[i];
        const int n = piece.params ? piece.params->count() : 0;
        const char* const* values = piece.params ? piece.params->values() : nullptr;
        const int* lengths = piece.params ? piece.params->lengths() : nullptr;
        if (naming == Naming::Unnamed) {
            sent = PQsendQueryParams(conn_, piece.sql->c_str(), n, nullptr, values, lengths, nullptr, 0);
        } else {
            if (!prepared_.count(names[i])) {
                sent = PQsendPrepare(conn_, names[i].c_str(), piece.sql->c_str(), 0, nullptr);
                ++messages;
            }
            sent = sent && PQsendQueryPrepared(conn_, names[i].c_str(), n, values, lengths, nullptr, 0);
        }
        ++messages;
    }
    sent = sent && PQpipelineSync(conn_);
    if (!sent) {
        broken(PQerrorMessage(conn_), err);
        return false;
    }
    std::vector<Result> results;
    if (!collectPipeline(results, messages, err))
        return false;
    if (!PQexitPipelineMode(conn_)) {
        broken(PQerrorMessage(conn_), err);
        return false;
    }
    out = std::move(answer(results));
    for (const std::string& name : names)
        prepared_.insert(name);
    // Through a pooler the session's statements are on some server connections and not others:
    // one missing, or one there already that was not known to be, ran nothing.
    if (failedResult(out.get()) && hasState(out.get(), "26000")) {
        for (const std::string& name : names)
            prepared_.erase(name);
        out.reset();
        err.set(DriverFailure);
        err.driverCode = "26000";
    }
    if (out && failedResult(out.get()) && hasState(out.get(), "42P05")) {
        out.reset();
        err.set(DriverFailure);
        err.driverCode = "42P05";
    }
    return out && succeeded(out, err);
}

bool Connection::sendAlone(const std::vector<Piece>& pieces, Result& out, TableError& err)
{
    // Named statements are planned once per session. Behind a pooler in transaction mode each
    // transaction lands on whichever server connection is free, some with the session's statements
    // and some without (or with another session's of the same name): the first such miss ran
    // nothing, and from then on the session's statements go unnamed, one round trip each.
    if (!dealt_) {
        if (sendPipeline(pieces, Naming::AsKnown, out, err))
            return true;
        if (!connected() || (err.driverCode != "26000" && err.driverCode != "42P05"))
            return false;
        dealt_ = true;
        err.clear();
    }
    return sendPipeline(pieces, Naming::Unnamed, out, err);
}

bool Connection::send(const Query* q, const std::string* sql, const Params* p, Result& out, TableError& err)
{
    // Statements sent together run in one transaction: a statement outside one runs in one of its
    // own with its settings; the first in a transaction begun carries its BEGIN and settings.
    if (q && txSession_ == 0) {
        const std::string local = settings(options_.busyTimeoutMs, options_.statementTimeoutMs);
        return sendAlone({{&local, nullptr}, {&q->sql, p}}, out, err);
    }
    const std::optional<Pending> begin = std::exchange(pending_, std::nullopt);
    if (q && begin) {
        const std::string beginSql = begin->begin;
        const std::string local = settings(begin->lockWaitMs, begin->statementMs);
        return sendPipeline({{&beginSql, nullptr}, {&local, nullptr}, {&q->sql, p}}, Naming::Unnamed, out, err);
    }
    ++roundTrips_;
    const InFlight request(*this); // until its answer is in
    std::string text;
    if (begin) {
        text = begin->begin;
        text += "; ";
        text += settings(begin->lockWaitMs, begin->statementMs);
        text += "; ";
        text += *sql;
    }
    const int sent =
        q ? PQsendQueryParams(conn_, q->sql.c_str(), p->count(), nullptr, p->values(), p->lengths(), nullptr, 0)
          : PQsendQuery(conn_, (begin ? text : *sql).c_str());
    if (!sent) {
        broken(PQerrorMessage(conn_), err);
        return false;
    }
    return collect(out, err) && succeeded(out, err);
}

Result Connection::attempt(const Query* q, const std::string* sql, const Params* p, TableError& err, bool idempotent)
{
    for (int attempt = 0;; ++attempt) {
        // Interrupted before anything was sent: refused as busy, the session kept.
        if (interrupted_) {
            err.set(DriverFailure);
            err.text = "the operation was cancelled";
            err.driverCode = "57014";
            err.fault = Fault::Busy;
            return nullptr;
        }
        const bool wasUp = connected();
        const std::optional<Pending> begin = pending_;
        if (ensure(err) != 0)
            return nullptr;
        timedOut_ = false;
        Result r;
        if (send(q, sql, p, r, err))
            return r;
        // A read that found its session broken (the server restarted since the last statement)
        // runs once more on a new one, and so does the first in a transaction, which took its
        // BEGIN with it; a write may have gone through, and is never repeated; and a server that
        // did not answer in time is not asked again at once.
        if (connected() || !idempotent || !wasUp || timedOut_ || (txSession_ != 0 && !begin) || attempt > 0 ||
            interrupted_)
            return nullptr;
        if (begin) {
            txSession_ = 0;
            if (beginTransaction(begin->lockWaitMs, begin->statementMs, err, begin->begin) != 0)
                return nullptr;
        }
    }
}

Result Connection::run(const Query& q, const Params& p, TableError& err, bool idempotent)
{
    return attempt(&q, nullptr, &p, err, idempotent);
}

Result Connection::command(const std::string& sql, TableError& err, bool idempotent)
{
    return attempt(nullptr, &sql, nullptr, err, idempotent);
}

int Connection::backendPid() const
{
    return conn_ ? PQbackendPID(conn_) : 0;
}

bool Connection::takeNotices(std::vector<std::string>& payloads, TableError& err)
{
    if (!connected())
        return true;
    if (!PQconsumeInput(conn_)) {
        broken(PQerrorMessage(conn_), err);
        return false;
    }
    while (PGnotify* n = PQnotifies(conn_)) {
        payloads.emplace_back(n->extra ? n->extra : "");
        PQfreemem(n);
    }
    return true;
}

int Connection::fail(const PGresult* r, TableError& err)
{
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state && std::strcmp(state, "23505") == 0) {
        err.set(DuplicateKey);
        return err.code;
    }
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    err.set(DriverFailure);
    err.text = shown(primary ? primary : (conn_ ? PQerrorMessage(conn_) : "no connection"));
    if (err.text.empty())
        err.text = "the server gave no answer";
    const bool gone = !conn_ || PQstatus(conn_) != CONNECTION_OK || sessionGone(state);
    err.driverCode = state ? state : (gone ? "08006" : "XX000");
    const std::string code = err.driverCode;
    // Another station held the lock for the whole wait, or the two stations' transactions met.
    if (code == "55P03" || code == "40001" || code == "40P01")
        err.fault = Fault::Busy;
    // The statement the user cancelled, in the server's words.
    if (code == "57014" && interrupted_)
        err.fault = Fault::Busy;
    // The server found its own files damaged; its text says where.
    if (code == "XX001" || code == "XX002")
        err.fault = Fault::Damaged;
    if (gone) {
        err.fault = Fault::Unreachable;
        disconnect();
    }
    return err.code;
}

} // namespace qb::pg
