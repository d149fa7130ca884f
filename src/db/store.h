#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The data folder: $HOME/.local/share/Quillmark, or ./Quillmark when HOME is unset. An earlier
// "Marrowby" folder beside it is moved there once. Created with mode 0700; never fails.
std::filesystem::path data_folder();

// Creates the folder (and missing parents) and makes the last part owner-only.
void create_private_folder(const std::filesystem::path& folder);

// Lower-case hex of the bytes, appended to out.
void hex_encode(std::string_view bytes, std::string& out);
// Reads pairs of hex digits from even offsets; any other pair is skipped.
std::string hex_decode(std::string_view text);
// The next decoded byte at or after position (advanced past it), or nothing at the end.
std::optional<unsigned char> next_hex_byte(std::string_view text, std::size_t& position);
// Lower-case hex SHA-256 of the Unicode lower-cased text.
std::string text_hash(std::string_view text);
// Unicode lower-casing of UTF-8 text (full mapping, not ASCII only).
std::string lower_text(std::string_view text);
// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
// The exact integer reader of settings: optional sign, at least one ASCII digit, nothing else, in range.
std::optional<std::int64_t> parse_setting_integer(std::string_view text);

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
    bool bind_all(const SqlParams& params);
    int parameter_count() const;

    // True while a row is ready; false at the end or on an error (see succeeded()).
    bool step();
    // Steps a write to its end: success or the SQLite error text.
    std::expected<void, std::string> run();
    bool succeeded() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    int changes() const;

    bool column_is_null(int column) const;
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

// Stored texts of ChunkKind.
namespace chunk_kind {
inline constexpr std::string_view activity = "activity";
inline constexpr std::string_view idle = "idle";
inline constexpr std::string_view untracked = "untracked";
inline constexpr std::string_view manual = "manual";
}

struct TimeChunk {
    std::int64_t id { 0 };
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    std::string app;
    std::string title;
    std::string kind;
    std::optional<std::int64_t> project_id;
    std::optional<std::int64_t> task_id;
};

// One (project, task) total of filed time in a range.
struct FiledTimeRow {
    std::string project;
    std::string task;
    std::int64_t seconds { 0 };
};

struct StoreState;

// One database connection, its field cipher and its prepared statements. Used only by the thread
// that opened it; every thread that touches the database opens its own.
class Store {
public:
    // Opens (or creates) the database in data_folder().
    static std::expected<Store, std::string> open();
    // Opens the database of the given data folder; the key file lives beside it.
    static std::expected<Store, std::string> open_in(const std::filesystem::path& folder);

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    std::expected<void, std::string> vacuum();
    const std::filesystem::path& folder() const;
    sqlite3* handle() const;

    // Compiled on first use and kept; reset before each reuse.
    Statement& prepared(std::string_view sql);
    // Runs statements without parameters (a batch); success or the SQLite error.
    std::expected<void, std::string> execute(std::string_view sql);
    // Copies the last SQLite error as "message (code N)".
    std::string last_error() const;
    // Moves what the WAL holds into the database and empties it, so erased content is not left behind.
    std::expected<void, std::string> checkpoint_truncate();

    // Field cipher: lower-case hex of nonce, AES-256-GCM ciphertext and tag. The empty text stays empty;
    // anything that does not decrypt reads as the empty text.
    std::string encrypt_field(std::string_view text) const;
    std::string decrypt_field(std::string_view text) const;

    // Settings.
    std::string setting_or(std::string_view key, std::string_view fallback);
    std::expected<void, std::string> set_setting(std::string_view key, std::string_view value);
    std::expected<void, std::string> delete_setting(std::string_view key);
    std::string secret_setting(std::string_view key);
    std::expected<void, std::string> set_secret_setting(std::string_view key, std::string_view value);
    std::int64_t idle_threshold_secs();
    std::int64_t rounding_minutes();
    bool strict_mode();
    bool is_paused();

    // Time chunks.
    std::vector<TimeChunk> query_chunks(std::string_view sql, const SqlParams& params);
    std::vector<TimeChunk> chunks_in_range(std::int64_t from, std::int64_t to);
    // True when a range starting at from lies in the later half of the recorded history, where reading
    // through the index on end_ts ("end_ts > ?1 AND +start_ts < ?2 ORDER BY +start_ts") touches fewer rows than chunk_start.
    bool range_is_recent(std::int64_t from);
    void extend_chunk(std::int64_t id, std::int64_t end);
    // Moves the end only while it still is the one the caller last wrote; false when no row changed
    // (the chunk was deleted, split or erased meanwhile).
    bool extend_chunk_from(std::int64_t id, std::int64_t expected_end, std::int64_t end);
    std::optional<std::int64_t> insert_captured_chunk(std::int64_t start, std::int64_t end, std::string_view exe,
        std::string_view app, std::string_view title, std::string_view kind);
    bool split_chunk(std::int64_t id, std::int64_t at);
    void add_manual_entry(std::int64_t start, std::int64_t end, std::string_view title,
        std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id);
    std::expected<void, std::string> delete_chunk(std::int64_t id);
    std::expected<void, std::string> file_chunk(std::int64_t id, std::optional<std::int64_t> project_id,
        std::optional<std::int64_t> task_id);

private:
    explicit Store(std::unique_ptr<StoreState> state);
    std::unique_ptr<StoreState> m_state;
};

// Reads one chunk row in the column order "id,start_ts,end_ts,app,title,kind,project_id,task_id".
std::optional<TimeChunk> read_chunk_row(const Store& store, const Statement& row);

// Writes that belong together: rolls back unless committed.
//
//     auto tx = Transaction::begin(store);
//     if (!tx) return std::unexpected(tx.error());
//     ... writes, returning early on failure ...
//     return tx->commit();
class Transaction {
public:
    static std::expected<Transaction, std::string> begin(Store& store);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    std::expected<void, std::string> commit();

private:
    explicit Transaction(Store& store) : m_store(&store) { }
    Store* m_store { nullptr };
};
