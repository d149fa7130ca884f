/*
 * Thin wrappers over the SQLite C API. A Statement owns its prepared handle and finalizes it on
 * destruction or move-assignment. It keeps the first error of any bind or step, and that error
 * makes later steps return false until reset. ReadSnapshot opens a transaction only when the
 * connection is in autocommit mode, and ends it on destruction. Transaction takes the write lock
 * at once and rolls back unless committed.
 */
#include "db/sql.h"

#include "base/text.h"
#include "db/store.h"

#include <sqlite3.h>
#include <utility>

std::string sqlite_error(sqlite3* db)
{
    // sqlite3_open_v2 leaves a null handle when it could not allocate the connection.
    if (!db)
        return "out of memory";
    return format_text("{} (code {})", sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

Statement::Statement(sqlite3* db, sqlite3_stmt* statement, std::string error)
    : m_db(db), m_statement(statement), m_error(std::move(error))
{
}

Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_statement(std::exchange(other.m_statement, nullptr)),
      m_error(std::move(other.m_error))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // sqlite3_finalize accepts a null pointer, so a moved-from or unprepared statement is
        // finalized harmlessly.
        sqlite3_finalize(m_statement);
        m_db = std::exchange(other.m_db, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

void Statement::bind(int index, std::int64_t value)
{
    // Only the first error is kept, so a later failure does not hide its cause.
    if (m_statement && sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK && m_error.empty())
        m_error = sqlite_error(m_db);
}

void Statement::bind(int index, std::string_view text)
{
    // SQLite reads a null pointer as NULL; an empty view without storage is still the empty text.
    const char* bytes = text.data() ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the bind.
    if (m_statement && sqlite3_bind_text64(m_statement, index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK
        && m_error.empty())
        m_error = sqlite_error(m_db);
}

void Statement::bind(int index, std::optional<std::int64_t> value)
{
    if (value)
        bind(index, *value);
    else
        bind_null(index);
}

void Statement::bind(int index, const SqlValue& value)
{
    if (const auto* number = std::get_if<std::int64_t>(&value))
        bind(index, *number);
    else if (const auto* text = std::get_if<std::string>(&value))
        bind(index, std::string_view(*text));
    else
        bind_null(index);
}

void Statement::bind_null(int index)
{
    if (m_statement && sqlite3_bind_null(m_statement, index) != SQLITE_OK && m_error.empty())
        m_error = sqlite_error(m_db);
}

bool Statement::bind_all(const SqlParams& params)
{
    // On a count mismatch nothing is bound.
    if (static_cast<std::size_t>(parameter_count()) != params.size()) {
        if (m_error.empty())
            m_error = "wrong number of parameters";
        return false;
    }
    for (std::size_t i = 0; i < params.size(); ++i)
        bind(static_cast<int>(i + 1), params[i]);
    return m_error.empty();
}

int Statement::parameter_count() const
{
    return m_statement ? sqlite3_bind_parameter_count(m_statement) : 0;
}

bool Statement::step()
{
    // A statement that failed to prepare or bind never reaches sqlite3_step; its kept error shows
    // through succeeded().
    if (!m_statement && m_error.empty())
        m_error = "statement not prepared";
    if (!m_error.empty())
        return false;
    int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        m_error = sqlite_error(m_db);
    // A finished statement must not keep its read snapshot open; the bindings stay.
    sqlite3_reset(m_statement);
    return false;
}

std::expected<void, std::string> Statement::run()
{
    // The rows a statement yields are stepped through and dropped.
    while (step()) { }
    if (!m_error.empty())
        return std::unexpected(m_error);
    return {};
}

int Statement::changes() const
{
    // sqlite3_changes gives the connection's latest count, whichever statement made it.
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool Statement::column_is_null(int column) const
{
    // The column readers are meaningful only after a step that returned true, since the final step
    // resets the statement.
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int Statement::column_type(int column) const
{
    return sqlite3_column_type(m_statement, column);
}

std::int64_t Statement::column_int(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

std::optional<std::int64_t> Statement::column_optional_int(int column) const
{
    if (column_is_null(column))
        return std::nullopt;
    return column_int(column);
}

std::string_view Statement::column_text_view(int column) const
{
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    if (!text)
        return {};
    // The view points into SQLite's buffer and lasts only until the next step or reset. A NULL
    // column gives an empty view.
    return { reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)) };
}

std::string Statement::column_text(int column) const
{
    return std::string(column_text_view(column));
}

void Statement::reset()
{
    if (m_statement) {
        sqlite3_reset(m_statement);
        // Unlike the reset in step, this also clears the bindings, so any parameter not bound
        // again reads as NULL.
        sqlite3_clear_bindings(m_statement);
    }
    m_error.clear();
}

ReadSnapshot::ReadSnapshot(Store& store) : m_store(store), m_owned(sqlite3_get_autocommit(store.handle()) != 0)
{
    // When the caller already holds a transaction, or BEGIN fails, this object ends nothing on
    // destruction.
    if (m_owned)
        m_owned = m_store.execute("BEGIN").has_value();
}

ReadSnapshot::~ReadSnapshot()
{
    // A failed COMMIT is followed by ROLLBACK so the connection is not left inside the
    // transaction.
    if (m_owned && !m_store.execute("COMMIT"))
        (void)m_store.execute("ROLLBACK");
}

std::expected<Transaction, std::string> Transaction::begin(Store& store)
{
    // IMMEDIATE takes the write lock at the start, so contention fails here, after the busy
    // timeout, rather than at a later write.
    if (auto started = store.execute("BEGIN IMMEDIATE"); !started)
        return std::unexpected(started.error());
    return Transaction(store);
}

Transaction::Transaction(Transaction&& other) noexcept : m_store(std::exchange(other.m_store, nullptr)) { }

Transaction::~Transaction()
{
    if (m_store)
        (void)m_store->execute("ROLLBACK");
}

std::expected<void, std::string> Transaction::commit()
{
    if (!m_store)
        return std::unexpected(std::string("transaction already finished"));
    // Clearing m_store first keeps the destructor from rolling back again and makes a second
    // commit report the transaction finished.
    Store* store = std::exchange(m_store, nullptr);
    if (auto done = store->execute("COMMIT"); !done) {
        (void)store->execute("ROLLBACK");
        return done;
    }
    return {};
}
