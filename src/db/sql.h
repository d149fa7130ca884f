#pragma once

#include "db/store.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class Store;

// The generic SQLite layer: statements, transactions and read snapshots over a Store's connection.

// "message (code N)" of the connection's last error; "out of memory" without a connection.
std::string sqlite_error(sqlite3* db);

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using SqlParams = std::vector<SqlValue>;

// One prepared statement; the Store keeps these and hands out references.
//
//     Statement& s = store.prepared("SELECT value FROM setting WHERE key=?1");
//     s.bind(1, key);
//     while (s.step()) { ... s.column_text(0) ... }
//     if (!s.succeeded()) ...
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement, std::string error = {});
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // SQLite's 1-based index: ?1 is bind(1, ...). A failed bind makes the statement fail.
    void bind(int index, std::int64_t value);
    void bind(int index, std::string_view text);
    void bind(int index, std::optional<std::int64_t> value);
    void bind(int index, const SqlValue& value);
    void bind_null(int index);
    // Binds each value in order; false when the count differs from the statement's parameters.
    [[nodiscard]] bool bind_all(const SqlParams& params);
    int parameter_count() const;

    // True while a row is ready; false at the end or on an error (see succeeded()).
    bool step();
    // Steps a write to its end: success or the SQLite error text.
    [[nodiscard]] std::expected<void, std::string> run();
    bool succeeded() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    int changes() const;

    bool column_is_null(int column) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int column_type(int column) const;
    std::int64_t column_int(int column) const;
    std::optional<std::int64_t> column_optional_int(int column) const;
    std::string column_text(int column) const;
    std::string_view column_text_view(int column) const;

    // Clears the bindings and the error, ready for another use.
    void reset();

private:
    sqlite3* m_db { nullptr };
    sqlite3_stmt* m_statement { nullptr };
    std::string m_error;
};

// One read snapshot for several statements, unless the caller already holds a transaction.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Store& store);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Store& m_store;
    bool m_owned;
};

// Writes that belong together: rolls back unless committed.
//
//     auto tx = Transaction::begin(store);
//     if (!tx) return std::unexpected(tx.error());
//     ... writes, returning early on failure ...
//     return tx->commit();
class Transaction {
public:
    [[nodiscard]] static std::expected<Transaction, std::string> begin(Store& store);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    [[nodiscard]] std::expected<void, std::string> commit();

private:
    explicit Transaction(Store& store) : m_store(&store) { }
    Store* m_store { nullptr };
};
