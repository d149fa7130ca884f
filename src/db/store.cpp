
#include "db/data_folder.h"
#include "db/key_file.h"
#include "db/schema.h"
#include "db/sql.h"
#include "db/store_state.h"

#include <chrono>
#include <span>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

static_assert(key_size == key_file_size);

namespace {

constexpr std::string_view read_only_error = "the database file is read-only";
// How long a statement waits for a lock another connection holds.
constexpr int busy_timeout_ms = 5000;

// False only when the path exists and this process may not write it (mode, immutable flag, read-only mount).
bool writable(const fs::path& path)
{
    if (access(path.c_str(), W_OK) == 0)
        return true;
    return errno != EACCES && errno != EPERM && errno != EROFS;
}

std::string companion_problem(const fs::path& path)
{
    struct stat info { };
    if (lstat(path.c_str(), &info) == 0 && info.st_uid != geteuid())
        return "the database file " + path.filename().string() + " belongs to another user";
    return "the database file " + path.filename().string() + " is read-only";
}

// The database and its -wal and -shm are the user's alone. SQLite gives the files it makes the database file's
// mode, so a new database file is made 0600 first; files an earlier version made wider are narrowed. Done by path,
// never through a descriptor: closing one would drop the locks another connection of this process holds on the file.
void make_database_files_private(const fs::path& database)
{
    mknod(database.c_str(), S_IFREG | 0600, 0);
    for (const char* suffix : { "", "-wal", "-shm" }) {
        fs::path file = database.native() + suffix;
        struct stat info { };
        if (lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != (info.st_mode & 0600))
            chmod(file.c_str(), info.st_mode & 0600);
    }
}

// Any value sealed with the key: chunk texts, encrypted project, task and privacy-rule names, meeting
// titles and secret settings (a sealed text is lower-case hex of at least nonce and tag).
constexpr const char* sealed_data_sql
    = "SELECT EXISTS(SELECT 1 FROM chunk WHERE app<>'' OR title<>'')\n"
      " OR EXISTS(SELECT 1 FROM project WHERE name_hash IS NOT NULL)\n"
      " OR EXISTS(SELECT 1 FROM task WHERE length(name)>=56 AND name NOT GLOB '*[^0-9a-f]*')\n"
      " OR EXISTS(SELECT 1 FROM cal_event WHERE summary<>'')\n"
      " OR EXISTS(SELECT 1 FROM app_rule WHERE exe<>'' OR app<>'')\n"
      " OR EXISTS(SELECT 1 FROM setting WHERE length(value)>=56 AND value NOT GLOB '*[^0-9a-f]*')";

// When the question cannot be answered, the data is taken to be there: a key is never replaced on a guess.
bool database_holds_sealed_data(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sealed_data_sql, -1, &statement, nullptr) != SQLITE_OK)
        return true;
    bool holds = true;
    if (sqlite3_step(statement) == SQLITE_ROW)
        holds = sqlite3_column_int(statement, 0) != 0;
    sqlite3_finalize(statement);
    return holds;
}

}

StoreState& state_of(const Store& store)
{
    return *store.m_state;
}

Store::Store(std::unique_ptr<StoreState> state) : m_state(std::move(state)) { }

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::expected<Store, std::string> Store::open()
{
    auto folder = data_folder();
    if (!folder)
        return std::unexpected(folder.error());
    return open_in(*folder);
}

std::expected<Store, std::string> Store::open_in(const fs::path& folder)
{
    auto state = std::make_unique<StoreState>();
    state->folder = folder;
    fs::path database = folder / "marrowby.db";
    make_database_files_private(database);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(database.c_str(), &state->db, flags, nullptr) != SQLITE_OK) {
        std::string error = sqlite_error(state->db);
        return std::unexpected(error);
    }
    sqlite3_extended_result_codes(state->db, 1);
    sqlite3_busy_timeout(state->db, busy_timeout_ms);
    // SQLite falls back to reading when it may not write; a recorder would then store nothing.
    if (sqlite3_db_readonly(state->db, "main") == 1 || !writable(database) || !writable(folder))
        return std::unexpected(std::string(read_only_error));
    // Nor can anything be stored through a -wal or -shm that this process may not write (one left by a
    // process of another user, say).
    for (const char* suffix : { "-wal", "-shm" }) {
        fs::path companion = database;
        companion += suffix;
        if (!writable(companion))
            return std::unexpected(companion_problem(companion));
    }

    if (state->keys.data() == nullptr)
        return std::unexpected(std::string("could not set aside memory for the key"));

    // The key is loaded once, when first needed: by a migration that re-keys stored hashes, or after the
    // schema. Whether the file holds sealed data can only be asked once its tables are there.
    sqlite3* db = state->db;
    StoreState& keys = *state;
    bool keys_loaded = false;
    auto lookup_key = [&]() -> std::expected<const unsigned char*, std::string> {
        if (!keys_loaded) {
            auto holds_sealed_data = [db] { return database_holds_sealed_data(db); };
            if (auto key = load_key(folder, std::span<unsigned char, key_size>(keys.cipher_key(), key_size), holds_sealed_data);
                !key)
                return std::unexpected(key.error());
            // Tried once here, so a lookup hash that cannot be computed stops the open instead of a write.
            const unsigned char probe[digest_size] {};
            if (!derive_lookup_key(keys.cipher_key(), keys.lookup_key()) || keyed_text_hash(keys.lookup_key(), probe).empty())
                return std::unexpected(std::string("could not set up the lookup hash"));
            keys_loaded = true;
        }
        return keys.lookup_key();
    };
    auto schema = apply_schema(db, lookup_key);
    if (!schema) {
        if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_READONLY)
            return std::unexpected(std::string(read_only_error));
        return std::unexpected(schema.error());
    }
    if (auto loaded = lookup_key(); !loaded)
        return std::unexpected(loaded.error());
    state->encrypt.reset(EVP_CIPHER_CTX_new());
    state->decrypt.reset(EVP_CIPHER_CTX_new());
    if (!state->encrypt || !state->decrypt
        || EVP_EncryptInit_ex(state->encrypt.get(), EVP_aes_256_gcm(), nullptr, state->cipher_key(), nullptr) != 1
        || EVP_DecryptInit_ex(state->decrypt.get(), EVP_aes_256_gcm(), nullptr, state->cipher_key(), nullptr) != 1)
        return std::unexpected(std::string("could not set up the cipher"));

    Store store(std::move(state));
    // The hashes as they were stay in the database file until its pages are copied over from the WAL.
    if (schema->rekeyed_hashes)
        (void)store.checkpoint_truncate();
    encrypt_legacy_names(store);
    return store;
}

std::expected<void, std::string> Store::vacuum()
{
    return execute("VACUUM");
}

const fs::path& Store::folder() const
{
    return m_state->folder;
}

sqlite3* Store::handle() const
{
    return m_state->db;
}

Statement& Store::prepared(std::string_view sql)
{
    auto found = m_state->statements.find(sql);
    if (found != m_state->statements.end()) {
        found->second->reset();
        return *found->second;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_state->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
        != SQLITE_OK) {
        // A statement without a handle fails every step with the reason it could not be prepared.
        m_state->failed = Statement(m_state->db, nullptr, sqlite_error(m_state->db));
        return m_state->failed;
    }
    auto [inserted, _] = m_state->statements.emplace(std::string(sql), std::make_unique<Statement>(m_state->db, statement));
    return *inserted->second;
}

std::expected<void, std::string> Store::execute(std::string_view sql)
{
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(m_state->db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string error = sqlite_error(m_state->db);
        sqlite3_free(message);
        return std::unexpected(error);
    }
    return {};
}

std::string Store::last_error() const
{
    return sqlite_error(m_state->db);
}

void finish_open_statements(sqlite3* db)
{
    for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement; statement = sqlite3_next_stmt(db, statement))
        if (sqlite3_stmt_busy(statement))
            sqlite3_reset(statement);
}

bool try_checkpoint_truncate(sqlite3* db, std::chrono::milliseconds wait)
{
    // The busy handler is what waits for readers and writers in the way; none at all answers at once.
    sqlite3_busy_timeout(db, static_cast<int>(wait.count()));
    const int result = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    return result == SQLITE_OK;
}

void Store::checkpoint_truncate()
{
    // Long enough for a frame's read or the recorder's write, short enough not to hold the window.
    m_state->checkpoint_pending = !try_checkpoint_truncate(m_state->db, std::chrono::milliseconds(250));
}

bool Store::retry_checkpoint()
{
    if (!m_state->checkpoint_pending)
        return false;
    finish_open_statements(m_state->db);
    m_state->checkpoint_pending = !try_checkpoint_truncate(m_state->db, std::chrono::milliseconds(0));
    return m_state->checkpoint_pending;
}

bool Store::checkpoint_pending() const
{
    return m_state->checkpoint_pending;
}
