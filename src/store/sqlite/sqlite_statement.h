#pragma once
// Thin RAII wrappers over the SQLite C API, used only by the SQLite table driver.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::sqlite {

// One prepared statement, finalized with its owner.
class Statement {
public:
    Statement() = default;
    ~Statement() { finalize(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
    Statement& operator=(Statement&& o) noexcept
    {
        if (this != &o) {
            finalize();
            stmt_ = o.stmt_;
            o.stmt_ = nullptr;
        }
        return *this;
    }

    // SQLITE_OK or the error of sqlite3_prepare_v3.
    int prepare(sqlite3* db, std::string_view sql);
    void finalize();
    bool valid() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    // Parameters count from 1, as in SQLite.
    void bindText(int i, std::string_view value);
    // The text must stay as it is until the statement is reset.
    void bindTextStatic(int i, std::string_view value);
    void bindInt(int i, std::int64_t value);
    int step() { return sqlite3_step(stmt_); }
    // Ends the statement's read at once, so no read transaction outlives an operation.
    void reset();

    std::int64_t columnInt(int i) const { return sqlite3_column_int64(stmt_, i); }
    // Inline: a page reads every column of every row through it.
    std::string_view columnText(int i) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        if (!p)
            return {};
        return {p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i))};
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when the operation that uses it ends, on every way out.
class ResetOnExit {
public:
    explicit ResetOnExit(Statement& s) : s_(s) {}
    ~ResetOnExit() { s_.reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    Statement& s_;
};

} // namespace qb::sqlite
