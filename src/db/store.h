#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
// A check on a chunk's stored app and title ciphertexts: texts kept decrypted are used again only while
// it still matches, and every encryption draws a new nonce, so a rewritten text never matches.
std::uint64_t seal_of(std::string_view app_cipher, std::string_view title_cipher);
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
// Time the user worked: what is counted, searched and filed, unlike idle and untracked time.
inline bool is_work(std::string_view kind) { return kind == activity || kind == manual; }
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

// ---- Meetings, projects, privacy rules and reports: records the Store's queries return ----

// A stored calendar meeting; the summary decrypted.
struct StoredMeeting {
    std::int64_t id { 0 };
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    std::string summary;
};

struct Task {
    std::int64_t id { 0 };
    std::string name;
};

struct Project {
    std::int64_t id { 0 };
    std::string name;
    // App names of the programs auto-filed into the project.
    std::vector<std::string> apps;
    // In name order.
    std::vector<Task> tasks;
};

// How much of a program is recorded. Stored as "full", "app_only" or "never".
enum class PrivacyLevel : std::uint8_t {
    Full = 0,
    AppOnly = 1,
    Never = 2,
};
// Exactly "never" and "app_only" give those levels; every other text reads as Full.
PrivacyLevel privacy_level_from_text(std::string_view text);
std::string_view privacy_level_text(PrivacyLevel level);
// What Store::app_level answers for a program without a rule (or when the lookup failed).
inline constexpr std::uint8_t no_privacy_rule = 255;

struct AppRule {
    std::string exe;
    std::string app;
    PrivacyLevel level { PrivacyLevel::Full };
};

enum class ReportGrouping : std::uint8_t {
    Project = 0,
    Task = 1,
    App = 2,
    Day = 3,
};
// "Project", "Task", "App", "Day".
std::string_view report_grouping_name(ReportGrouping grouping);

// One captured or hand-added stretch of a range, clipped to it, with its names.
struct ReportEntry {
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    std::string project;
    std::string task;
    std::string app;
    std::string title;
    std::string kind;
};

struct ReportRow {
    std::string label;
    std::int64_t seconds { 0 };
};

struct AppTotal {
    std::string app;
    std::int64_t seconds { 0 };
};

struct ProjectTotal {
    std::string name;
    std::int64_t seconds { 0 };
};

// Rounds positive seconds up to a whole multiple of the given minutes; 1 minute or less leaves them exact.
std::int64_t round_report_totals(std::int64_t seconds, std::int64_t rounding_minutes);
// The text with every double quote doubled (the enclosing quotes belong to the line).
std::string csv_quote(std::string_view text);

struct SearchCache;
struct RangeFigures;

struct StoreState;
struct KeptTexts;

struct evp_cipher_ctx_st;
struct CipherContextFree {
    void operator()(evp_cipher_ctx_st* context) const;
};

// Decrypts fields as Store::decrypt_field does, with a cipher context of its own, so that each of several
// threads can decrypt with its own. Made by Store::field_decrypter.
class FieldDecrypter {
public:
    std::string decrypt(std::string_view text) const;

private:
    friend class Store;
    std::unique_ptr<evp_cipher_ctx_st, CipherContextFree> m_context;
};

class Store;

// The app and title ciphertexts of many chunks, kept in one buffer and decrypted together on several
// threads, each with a cipher context of its own.
class SealedTexts {
public:
    // Room for this many pairs is made when the first one is added.
    explicit SealedTexts(std::size_t expected_pairs = 0) : m_expected(expected_pairs) { }
    void add(std::string_view app_cipher, std::string_view title_cipher);
    void clear();
    std::size_t size() const { return m_pairs.size(); }

    struct Opened {
        std::uint64_t seal { 0 }; // seal_of the two ciphertexts
        std::string app;
        std::string title;
    };
    // Every pair decrypted, in the order added; the titles lower-cased when asked.
    std::vector<Opened> open(const Store& store, bool lower_titles) const;

private:
    struct Pair {
        std::size_t at;
        std::size_t app_size;
        std::size_t title_size;
    };
    std::size_t m_expected;
    std::string m_texts;
    std::vector<Pair> m_pairs;
};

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
    FieldDecrypter field_decrypter() const;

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
    // How many chunks' decrypted texts are kept at most, so that browsing many busy days does not grow
    // without end.
    static constexpr std::size_t most_kept_texts = 200'000;
    // Drops every decrypted text kept between calls (listings and search); erasing calls it.
    void forget_decrypted_texts();
    std::vector<TimeChunk> chunks_in_range(std::int64_t from, std::int64_t to);
    // chunks_in_range written over `into`, for a view that lists its range every frame.
    void chunks_in_range_into(std::int64_t from, std::int64_t to, std::vector<TimeChunk>& into);
    // True when a range starting at from lies in the later half of the recorded history, where reading
    // through the index on end_ts ("end_ts > ?1 AND +start_ts < ?2") touches fewer rows than chunk_start.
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

    // ---- Day statistics and search ----
    // Over the "activity" and "manual" chunks overlapping [from, to), with their whole durations.
    std::int64_t tracked_seconds(std::int64_t from, std::int64_t to);
    std::int64_t unfiled_seconds(std::int64_t from, std::int64_t to);
    // The longest such chunk and its duration; on equal durations the later one.
    std::optional<std::pair<TimeChunk, std::int64_t>> longest_chunk(std::int64_t from, std::int64_t to);
    std::int64_t app_switches(std::int64_t from, std::int64_t to);
    // Captured and hand-added chunks whose title (or else app) contains the text ignoring case, newest
    // first, at most limit. A blank text gives nothing and forgets what earlier searches kept.
    std::vector<TimeChunk> search_chunks(std::string_view query, std::size_t limit);

    // ---- Stored meetings ----
    // True exactly when a row was added (a meeting with the same uid and start is stored once).
    bool store_meeting(std::int64_t start, std::int64_t end, std::string_view summary, std::string_view uid);
    std::vector<StoredMeeting> meetings_in_range(std::int64_t from, std::int64_t to);
    std::int64_t meeting_count();
    std::int64_t delete_all_meetings();

    // ---- Projects, tasks and auto-filing rules ----
    std::expected<void, std::string> create_project(std::string_view name);
    std::vector<Project> projects();
    std::vector<Task> tasks_of_project(std::int64_t project_id);
    std::vector<std::string> apps_of_project(std::int64_t project_id);
    std::expected<void, std::string> add_task(std::int64_t project_id, std::string_view name);
    std::expected<void, std::string> delete_task(std::int64_t task_id);
    std::expected<void, std::string> delete_project(std::int64_t project_id);
    // Files the program's past captured chunks to the project too; the number of chunks refiled.
    std::expected<std::uint64_t, std::string> add_auto_rule(std::string_view exe, std::string_view app,
        std::int64_t project_id);
    std::expected<void, std::string> clear_auto_rules(std::int64_t project_id);

    // ---- Program privacy rules and erasure ----
    std::vector<AppRule> app_rules();
    // A new rule stores path, app name and level; an existing rule only takes the new level.
    std::expected<void, std::string> set_app_level(std::string_view exe, std::string_view app, PrivacyLevel level);
    // 0, 1 or 2 as PrivacyLevel, or no_privacy_rule.
    std::uint8_t app_level(std::string_view exe);
    std::expected<void, std::string> delete_app_rule(std::string_view exe);
    // The erasing operations leave nothing of what they deleted in the file or its WAL.
    std::expected<std::uint64_t, std::string> delete_program_chunks(std::string_view exe);
    // Sets the program to "never" and erases all its chunks, both or neither; the number erased.
    std::expected<std::uint64_t, std::string> exclude_program(std::string_view exe, std::string_view app);
    std::expected<std::uint64_t, std::string> erase_day(std::int64_t start, std::int64_t end);
    std::expected<void, std::string> erase_everything();

    // ---- Reports ----
    std::vector<ReportEntry> report_entries(std::int64_t from, std::int64_t to);
    std::vector<ReportRow> report_rows(std::int64_t from, std::int64_t to, ReportGrouping grouping,
        std::int64_t rounding_minutes);
    std::vector<AppTotal> top_apps(std::int64_t from, std::int64_t to, std::size_t limit);
    std::vector<ProjectTotal> project_totals(std::int64_t from, std::int64_t to);

    // ---- CSV exports ----
    std::string export_entries_csv(std::int64_t from, std::int64_t to, std::int64_t rounding_minutes);
    std::string export_report_csv(std::int64_t from, std::int64_t to, ReportGrouping grouping,
        std::int64_t rounding_minutes);
    std::string export_all_csv();

    // ---- Filed time ----
    // Seconds filed to each (project, task) within [start, end), largest first.
    std::vector<FiledTimeRow> filed_time(std::int64_t start, std::int64_t end);

private:
    explicit Store(std::unique_ptr<StoreState> state);
    // The decrypted texts of a chunk, decrypted now unless kept with the same ciphertexts; trusted marks
    // them as read within a listing's snapshot.
    const KeptTexts& kept_texts(std::int64_t id, std::string_view app_cipher, std::string_view title_cipher, bool trusted);
    // Drops the kept texts unless the newest row of the last listing is still there unchanged.
    void trust_kept_texts();
    // One chunk of a range, its texts decrypted and kept between calls.
    struct ListedChunk {
        std::int64_t id;
        std::int64_t start;
        std::int64_t end;
        std::string_view kind;
        std::optional<std::int64_t> project_id;
        std::optional<std::int64_t> task_id;
        const std::string& app;
        const std::string& title;
    };
    // Visits the chunks overlapping [from, to), unsorted, in one read snapshot; false when the read failed.
    bool visit_range(std::int64_t from, std::int64_t to, const std::function<void(const ListedChunk&)>& visit);
    // Lets the day figures of the same range take a listing's rows instead of reading them again.
    void remember_range_figures(std::int64_t from, std::int64_t to, const std::vector<TimeChunk>& listing);
    std::unique_ptr<StoreState> m_state;
    // What the search keeps between calls while its text is not blank.
    std::shared_ptr<SearchCache> m_search_cache;
    // The last range the day figures listed, for the other figures of the same frame.
    std::shared_ptr<RangeFigures> m_range_figures;
};

// The columns of the chunks overlapping [?1, ?2), for ranges in the earlier half of history, in two parts
// each read through its own index so that the history before the range is not walked: the chunks starting
// from ?3 = ?1 - ?4 on, and those starting before ?3, which are longer than ?4. Unsorted.
std::string bounded_range_sql(std::string_view columns);
// The statement of a range query [from, to) bound to it: recent_sql (?1 from, ?2 to, read through the index
// on end_ts) for a range in the later half of history, else bounded_sql, made by bounded_range_sql.
Statement& bind_range(Store& store, std::int64_t from, std::int64_t to, std::string_view recent_sql, std::string_view bounded_sql);

// Reads one chunk row in the column order "id,start_ts,end_ts,app,title,kind,project_id,task_id".
std::optional<TimeChunk> read_chunk_row(const Store& store, const Statement& row);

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
    static std::expected<Transaction, std::string> begin(Store& store);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    std::expected<void, std::string> commit();

private:
    explicit Transaction(Store& store) : m_store(&store) { }
    Store* m_store { nullptr };
};
