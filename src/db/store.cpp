#include "db/store.h"

#include "base/parallel.h"
#include "base/resources.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

std::string sqlite_error(sqlite3* db)
{
    if (!db)
        return "out of memory";
    return format_text("{} (code {})", sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

constexpr bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

}

void hex_encode(std::string_view bytes, std::string& out)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out[at++] = digits[byte >> 4];
        out[at++] = digits[byte & 0x0f];
    }
}

std::optional<unsigned char> next_hex_byte(std::string_view text, std::size_t& position)
{
    while (position + 1 < text.size()) {
        char high = text[position];
        char low = text[position + 1];
        position += 2;
        if (is_hex_digit(high) && is_hex_digit(low))
            return static_cast<unsigned char>(hex_value(high) * 16 + hex_value(low));
    }
    position = text.size();
    return std::nullopt;
}

std::string hex_decode(std::string_view text)
{
    // The same pairs as next_hex_byte reads, through a table: every listed row decodes two texts.
    static constexpr auto digit_values = [] {
        std::array<signed char, 256> values {};
        values.fill(-1);
        for (int c = 0; c < 256; ++c)
            if (is_hex_digit(static_cast<char>(c)))
                values[static_cast<std::size_t>(c)] = static_cast<signed char>(hex_value(static_cast<char>(c)));
        return values;
    }();
    std::string bytes(text.size() / 2, '\0');
    std::size_t count = 0;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        int high = digit_values[static_cast<unsigned char>(text[at])];
        int low = digit_values[static_cast<unsigned char>(text[at + 1])];
        if (high >= 0 && low >= 0)
            bytes[count++] = static_cast<char>(high * 16 + low);
    }
    bytes.resize(count);
    return bytes;
}

std::string sanitize_utf8(std::string_view bytes)
{
    // Each maximal invalid subsequence becomes one U+FFFD, as decoders on the web do.
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    while (i < n) {
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            unsigned char lo = k == 0 ? low : 0x80;
            unsigned char hi = k == 0 ? high : 0xBF;
            if (j >= n || byte(j) < lo || byte(j) > hi) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(bytes.substr(i, need + 1));
        } else {
            out += replacement;
        }
        i = j;
    }
    return out;
}

std::uint64_t seal_of(std::string_view app_cipher, std::string_view title_cipher)
{
    std::uint64_t a = std::hash<std::string_view> {}(app_cipher);
    std::uint64_t t = std::hash<std::string_view> {}(title_cipher);
    return a * 0x9E3779B97F4A7C15ull ^ t;
}

std::string lower_text(std::string_view text)
{
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80)
            ascii = false;
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // ICU lower-cases UTF-8 directly; one case map per thread, as it is not safe to share.
    std::string clean = sanitize_utf8(text);
    struct CaseMap {
        UCaseMap* map { nullptr };
        CaseMap()
        {
            UErrorCode status = U_ZERO_ERROR;
            map = ucasemap_open("", 0, &status);
        }
        ~CaseMap() { ucasemap_close(map); }
    };
    thread_local CaseMap case_map;
    if (!case_map.map)
        return clean;
    // Lower-casing can grow the text (U+0130 takes three bytes where it had two), so leave room.
    std::string out(clean.size() * 3 / 2 + 8, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = ucasemap_utf8ToLower(case_map.map, out.data(), static_cast<int32_t>(out.size()), clean.data(),
        static_cast<int32_t>(clean.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(bytes) + 1, '\0');
        status = U_ZERO_ERROR;
        bytes = ucasemap_utf8ToLower(case_map.map, out.data(), static_cast<int32_t>(out.size()), clean.data(),
            static_cast<int32_t>(clean.size()), &status);
    }
    if (U_FAILURE(status))
        return clean;
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

std::string text_hash(std::string_view text)
{
    std::string lowered = lower_text(text);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(lowered.data()), lowered.size(), digest);
    std::string out;
    hex_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), out);
    return out;
}

std::optional<std::int64_t> parse_setting_integer(std::string_view text)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN parses too.
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        if (value < (INT64_MIN + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == INT64_MIN)
            return std::nullopt;
        value = -value;
    }
    return value;
}

// ---- Data folder -------------------------------------------------------------------------

void create_private_folder(const fs::path& folder)
{
    std::error_code ignored;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), ignored);
    if (mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST) {
        // Left as it is: a folder the user made keeps its permissions.
    }
}

fs::path data_folder()
{
    fs::path base = ".";
    if (const char* home = std::getenv("HOME")) {
        std::string_view text(home);
        if (sanitize_utf8(text) == text)
            base = fs::path(home) / ".local" / "share";
    }
    fs::path folder = base / "Quillmark";
    fs::path earlier = base / "Marrowby";
    std::error_code error;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 && stat(earlier.c_str(), &info) == 0) {
        if (rename(earlier.c_str(), folder.c_str()) != 0) {
            // Another process may have moved it a moment ago; then the new folder is there to use.
            if (stat(folder.c_str(), &info) != 0)
                return earlier;
        }
    }
    create_private_folder(folder);
    return folder;
}

// ---- Statement ---------------------------------------------------------------------------

Statement::Statement(sqlite3* db, sqlite3_stmt* statement, std::string error)
    : m_db(db)
    , m_statement(statement)
    , m_error(std::move(error))
{
}

Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_error(std::move(other.m_error))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_db = std::exchange(other.m_db, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_error = std::move(other.m_error);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_statement); }

void Statement::bind(int index, std::int64_t value)
{
    if (m_statement && sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK && m_error.empty())
        m_error = sqlite_error(m_db);
}

void Statement::bind(int index, std::string_view text)
{
    // SQLite reads a null pointer as NULL; an empty view without storage is still the empty text.
    const char* bytes = text.data() ? text.data() : "";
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
    if (static_cast<std::size_t>(parameter_count()) != params.size()) {
        if (m_error.empty())
            m_error = "wrong number of parameters";
        return false;
    }
    for (std::size_t i = 0; i < params.size(); ++i)
        bind(static_cast<int>(i + 1), params[i]);
    return m_error.empty();
}

int Statement::parameter_count() const { return m_statement ? sqlite3_bind_parameter_count(m_statement) : 0; }

bool Statement::step()
{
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
    while (step()) { }
    if (!m_error.empty())
        return std::unexpected(m_error);
    return {};
}

int Statement::changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

bool Statement::column_is_null(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

std::int64_t Statement::column_int(int column) const { return sqlite3_column_int64(m_statement, column); }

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
    return { reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)) };
}

std::string Statement::column_text(int column) const { return std::string(column_text_view(column)); }

void Statement::reset()
{
    if (m_statement) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    m_error.clear();
}

// ---- Store -------------------------------------------------------------------------------

struct KeptTexts {
    std::uint64_t seal { 0 };
    bool trusted { false };
    std::string app;
    std::string title;
};

struct StoreState {
    fs::path folder;
    sqlite3* db { nullptr };
    unsigned char key[key_size] {};
    CipherContext encrypt;
    CipherContext decrypt;
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements;
    // Set when a statement could not be prepared, so callers of prepared() see a failing statement.
    Statement failed { nullptr, nullptr };
    // Decrypted app and title per chunk id, each kept with the seal of the ciphertexts it came from: a day is
    // listed again every frame, and decrypting every row of a busy day each time costs more than a frame.
    //
    // A chunk's texts never change after it is written, and a new row takes the highest id plus one, so an
    // id is given again only after every row at or above it was deleted. While the newest row seen by a
    // listing (trusted_id) is still there with the same texts, every kept text marked trusted, all read at
    // or below it, still belongs to its id, and a listing takes it without reading the row's ciphertexts.
    std::unordered_map<std::int64_t, KeptTexts> chunk_texts;
    std::int64_t trusted_id { 0 };
    std::uint64_t trusted_seal { 0 };
    // Nonces drawn from the random source in batches: one draw costs more than the whole encryption.
    // Each nonce is handed out once.
    unsigned char nonces[nonce_size * 256] {};
    std::size_t nonces_used { sizeof nonces };

    bool next_nonce(unsigned char (&nonce)[nonce_size])
    {
        if (nonces_used + nonce_size > sizeof nonces) {
            if (RAND_bytes(nonces, sizeof nonces) != 1)
                return false;
            nonces_used = 0;
        }
        std::memcpy(nonce, nonces + nonces_used, nonce_size);
        nonces_used += nonce_size;
        return true;
    }

    ~StoreState()
    {
        statements.clear();
        if (db)
            sqlite3_close_v2(db);
        OPENSSL_cleanse(key, sizeof key);
    }
};

namespace {

// Failed: this process could not read the file just now (out of descriptors or memory); the file may be
// a good key and is left where it is.
enum class KeyRead { Ok, Missing, Unusable, Failed };

bool is_passing_failure(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR || error == ENOBUFS;
}

KeyRead read_key(const fs::path& path, unsigned char (&key)[key_size])
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return KeyRead::Missing;
        return is_passing_failure(errno) ? KeyRead::Failed : KeyRead::Unusable;
    }
    unsigned char buffer[key_size + 1];
    std::size_t total = 0;
    for (;;) {
        ssize_t count = ::read(fd, buffer + total, sizeof buffer - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count < 0)
                total = 0;
            break;
        }
        total += static_cast<std::size_t>(count);
        if (total == sizeof buffer)
            break;
    }
    ::close(fd);
    if (total != key_size)
        return KeyRead::Unusable;
    std::memcpy(key, buffer, key_size);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return KeyRead::Ok;
}

bool write_all(int fd, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t count = ::write(fd, bytes, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

// Creates the key file with a fresh key, owner-only from its first byte. It never replaces a file:
// when another opener won the race, its key is read and used instead.
std::expected<void, std::string> create_key(const fs::path& path, unsigned char (&key)[key_size])
{
    if (RAND_bytes(key, key_size) != 1)
        return std::unexpected(std::string("could not draw a random key"));
    std::string temporary = path.string() + ".new-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(format_text("could not store a new key: {}", std::strerror(errno)));
    fchmod(fd, 0600);
    bool written = write_all(fd, key, key_size) && fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        unlink(temporary.c_str());
        return std::unexpected(std::string("could not store a new key: write failed"));
    }
    int linked = link(temporary.c_str(), path.c_str());
    int link_error = errno;
    unlink(temporary.c_str());
    if (linked == 0)
        return {};
    if (link_error == EEXIST && read_key(path, key) == KeyRead::Ok)
        return {};
    return std::unexpected(format_text("could not store a new key: {}", std::strerror(link_error)));
}

// Renames the file to the name, or to the name with "-2" to "-9" when that is taken: a file moved aside
// earlier in the same second is never replaced. 0, or -1 with errno set.
int move_aside(const fs::path& file, const std::string& name)
{
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const std::string target = attempt == 1 ? name : name + "-" + std::to_string(attempt);
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL) {
            // A file system without the no-replace flag: check first, then rename.
            struct stat info {};
            if (lstat(target.c_str(), &info) == 0)
                continue;
            return rename(file.c_str(), target.c_str());
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

std::expected<void, std::string> load_key(const fs::path& folder, unsigned char (&key)[key_size])
{
    fs::path current = folder / "quillmark.key";
    fs::path earlier = folder / "marrowby.key";
    std::error_code error;
    fs::path chosen = (fs::exists(earlier, error) && !fs::exists(current, error)) ? earlier : current;
    switch (read_key(chosen, key)) {
    case KeyRead::Ok:
        return {};
    case KeyRead::Missing:
        break;
    case KeyRead::Failed:
        return std::unexpected(format_text("could not read the key file: {}", std::strerror(errno)));
    case KeyRead::Unusable: {
        // Never overwrite a key we cannot read: what it encrypted may still be recovered from it.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        const std::string aside = chosen.string() + ".bad-" + std::to_string(seconds);
        if (move_aside(chosen, aside) != 0) {
            const int rename_error = errno;
            // Another opener may have moved it and made a new key already.
            if (read_key(chosen, key) == KeyRead::Ok)
                return {};
            if (rename_error != ENOENT)
                return std::unexpected(format_text("could not move the unreadable key file aside: {}", std::strerror(rename_error)));
        }
        break;
    }
    }
    return create_key(chosen, key);
}

constexpr std::string_view select_unencrypted_projects_sql = "SELECT id, name FROM project WHERE name_hash IS NULL";
constexpr std::string_view encrypt_project_sql = "UPDATE project SET name=?1, name_hash=?2 WHERE id=?3";
constexpr std::string_view select_tasks_sql = "SELECT id, name FROM task";
constexpr std::string_view encrypt_task_sql = "UPDATE task SET name=?1 WHERE id=?2";

// Names written before encryption existed are encrypted in place; the file is vacuumed so the plain
// names no longer stand in it.
void encrypt_legacy_names(Store& store)
{
    bool rewritten = false;
    struct Row {
        std::int64_t id;
        std::string name;
    };
    std::vector<Row> projects;
    {
        Statement& listing = store.prepared(select_unencrypted_projects_sql);
        while (listing.step())
            projects.push_back({ listing.column_int(0), listing.column_text(1) });
        if (!listing.succeeded())
            return;
    }
    for (const Row& row : projects) {
        Statement& update = store.prepared(encrypt_project_sql);
        update.bind(1, std::string_view(store.encrypt_field(row.name)));
        update.bind(2, std::string_view(text_hash(row.name)));
        update.bind(3, row.id);
        if (update.run() && update.changes() > 0)
            rewritten = true;
    }
    std::vector<Row> tasks;
    {
        Statement& listing = store.prepared(select_tasks_sql);
        while (listing.step())
            tasks.push_back({ listing.column_int(0), listing.column_text(1) });
        if (!listing.succeeded())
            return;
    }
    for (const Row& row : tasks) {
        if (row.name.empty() || !store.decrypt_field(row.name).empty())
            continue;
        Statement& update = store.prepared(encrypt_task_sql);
        update.bind(1, std::string_view(store.encrypt_field(row.name)));
        update.bind(2, row.id);
        if (update.run() && update.changes() > 0)
            rewritten = true;
    }
    if (rewritten)
        (void)store.vacuum();
}

}

Store::Store(std::unique_ptr<StoreState> state)
    : m_state(std::move(state))
{
}

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::expected<Store, std::string> Store::open() { return open_in(data_folder()); }

std::expected<Store, std::string> Store::open_in(const fs::path& folder)
{
    auto state = std::make_unique<StoreState>();
    state->folder = folder;
    fs::path database = folder / "marrowby.db";
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(database.c_str(), &state->db, flags, nullptr) != SQLITE_OK) {
        std::string error = sqlite_error(state->db);
        return std::unexpected(error);
    }
    sqlite3_extended_result_codes(state->db, 1);
    sqlite3_busy_timeout(state->db, 5000);

    std::string schema(resource_text("schema.sql"));
    // Switching a new file to WAL answers "locked" at once, without the busy wait, while another
    // connection opens it at the same moment; the batch is idempotent, so it is tried again for as long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    for (;;) {
        int result = sqlite3_exec(state->db, schema.c_str(), nullptr, nullptr, nullptr);
        if (result == SQLITE_OK)
            break;
        if ((result & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(sqlite_error(state->db));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // WAL makes each commit durable at the next checkpoint; the recorder writes every second.
    sqlite3_exec(state->db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    for (const char* migration : { "ALTER TABLE chunk ADD COLUMN task_id INTEGER", "ALTER TABLE project ADD COLUMN name_hash TEXT",
             "CREATE UNIQUE INDEX IF NOT EXISTS project_name_hash ON project(name_hash)",
             // Lets a range query read only the range instead of all earlier history, and lets the sums over
             // a range read this index alone, without each row's encrypted texts. It needs task_id, so it
             // follows the migrations.
             "CREATE INDEX IF NOT EXISTS chunk_span ON chunk(end_ts, start_ts, kind, project_id, task_id)",
             // Finds the few chunks long enough to reach into a range from far before it.
             "CREATE INDEX IF NOT EXISTS chunk_length ON chunk(end_ts - start_ts)" })
        sqlite3_exec(state->db, migration, nullptr, nullptr, nullptr);

    if (auto key = load_key(folder, state->key); !key)
        return std::unexpected(key.error());
    state->encrypt.reset(EVP_CIPHER_CTX_new());
    state->decrypt.reset(EVP_CIPHER_CTX_new());
    if (!state->encrypt || !state->decrypt
        || EVP_EncryptInit_ex(state->encrypt.get(), EVP_aes_256_gcm(), nullptr, state->key, nullptr) != 1
        || EVP_DecryptInit_ex(state->decrypt.get(), EVP_aes_256_gcm(), nullptr, state->key, nullptr) != 1)
        return std::unexpected(std::string("could not set up the cipher"));

    Store store(std::move(state));
    encrypt_legacy_names(store);
    return store;
}

std::expected<void, std::string> Store::vacuum() { return execute("VACUUM"); }

const fs::path& Store::folder() const { return m_state->folder; }

sqlite3* Store::handle() const { return m_state->db; }

Statement& Store::prepared(std::string_view sql)
{
    auto found = m_state->statements.find(std::string(sql));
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

std::string Store::last_error() const { return sqlite_error(m_state->db); }

std::expected<void, std::string> Store::checkpoint_truncate()
{
    // A reader on the other connection can hold the WAL for a moment; try again briefly.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int log_frames = 0;
        int checkpointed = 0;
        int result = sqlite3_wal_checkpoint_v2(m_state->db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &checkpointed);
        if (result == SQLITE_OK)
            return {};
        if ((result & 0xff) != SQLITE_BUSY && (result & 0xff) != SQLITE_LOCKED)
            return std::unexpected(sqlite_error(m_state->db));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(sqlite_error(m_state->db));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// ---- Field cipher ------------------------------------------------------------------------

std::string Store::encrypt_field(std::string_view text) const
{
    if (text.empty())
        return {};
    unsigned char nonce[nonce_size];
    if (!m_state->next_nonce(nonce))
        return {};
    std::string sealed(nonce_size + text.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, nonce, nonce_size);
    EVP_CIPHER_CTX* context = m_state->encrypt.get();
    int length = 0;
    int final_length = 0;
    if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce) != 1
        || EVP_EncryptUpdate(context, out + nonce_size, &length, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<int>(text.size()))
            != 1
        || EVP_EncryptFinal_ex(context, out + nonce_size + length, &final_length) != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, tag_size, out + nonce_size + text.size()) != 1)
        return {};
    std::string hex;
    hex_encode(sealed, hex);
    return hex;
}

namespace {

std::string decrypt_with(EVP_CIPHER_CTX* context, std::string_view text)
{
    if (text.empty() || context == nullptr)
        return {};
    std::string bytes = hex_decode(text);
    if (bytes.size() < nonce_size + 1)
        return {};
    auto* in = reinterpret_cast<unsigned char*>(bytes.data());
    if (bytes.size() < nonce_size + tag_size)
        return {};
    std::size_t cipher_size = bytes.size() - nonce_size - tag_size;
    std::string plain(cipher_size, '\0');
    int length = 0;
    int final_length = 0;
    if (EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, in) != 1
        || EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length, in + nonce_size,
               static_cast<int>(cipher_size))
            != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, tag_size, in + nonce_size + cipher_size) != 1
        || EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + length, &final_length) != 1)
        return {};
    if (std::all_of(plain.begin(), plain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return plain;
    return sanitize_utf8(plain);
}

}

void CipherContextFree::operator()(evp_cipher_ctx_st* context) const { EVP_CIPHER_CTX_free(context); }

std::string Store::decrypt_field(std::string_view text) const { return decrypt_with(m_state->decrypt.get(), text); }

std::string FieldDecrypter::decrypt(std::string_view text) const { return decrypt_with(m_context.get(), text); }

FieldDecrypter Store::field_decrypter() const
{
    FieldDecrypter decrypter;
    decrypter.m_context.reset(EVP_CIPHER_CTX_new());
    // Without a context every field reads as unreadable, as with a wrong key.
    if (decrypter.m_context
        && EVP_DecryptInit_ex(decrypter.m_context.get(), EVP_aes_256_gcm(), nullptr, m_state->key, nullptr) != 1)
        decrypter.m_context.reset();
    return decrypter;
}

void SealedTexts::add(std::string_view app_cipher, std::string_view title_cipher)
{
    if (m_pairs.empty() && m_expected > 0) {
        m_pairs.reserve(m_expected);
        m_texts.reserve((app_cipher.size() + title_cipher.size()) * m_expected * 5 / 4);
    }
    m_pairs.push_back({ m_texts.size(), app_cipher.size(), title_cipher.size() });
    m_texts.append(app_cipher).append(title_cipher);
}

void SealedTexts::clear()
{
    m_texts.clear();
    m_pairs.clear();
}

std::vector<SealedTexts::Opened> SealedTexts::open(const Store& store, bool lower_titles) const
{
    std::vector<Opened> opened(m_pairs.size());
    parallel_for(m_pairs.size(), 512, [&](std::size_t begin, std::size_t end) {
        FieldDecrypter decrypter = store.field_decrypter();
        const std::string_view texts = m_texts;
        for (std::size_t i = begin; i < end; ++i) {
            std::string_view app = texts.substr(m_pairs[i].at, m_pairs[i].app_size);
            std::string_view title = texts.substr(m_pairs[i].at + m_pairs[i].app_size, m_pairs[i].title_size);
            std::string plain_title = decrypter.decrypt(title);
            opened[i] = { seal_of(app, title), decrypter.decrypt(app), lower_titles ? lower_text(plain_title) : std::move(plain_title) };
        }
    });
    return opened;
}

// ---- Settings ----------------------------------------------------------------------------

namespace {
constexpr std::string_view read_setting_sql = "SELECT value FROM setting WHERE key=?1";
constexpr std::string_view upsert_setting_sql = "INSERT INTO setting(key,value) VALUES(?1,?2)\n"
                                                "ON CONFLICT(key) DO UPDATE SET value=excluded.value";
constexpr std::string_view delete_setting_sql = "DELETE FROM setting WHERE key=?1";
}

std::string Store::setting_or(std::string_view key, std::string_view fallback)
{
    Statement& read = prepared(read_setting_sql);
    read.bind(1, key);
    std::string value(fallback);
    if (read.step() && !read.column_is_null(0))
        value = read.column_text(0);
    // A statement left on its row keeps this connection reading an old snapshot of the file.
    read.reset();
    return value;
}

std::expected<void, std::string> Store::set_setting(std::string_view key, std::string_view value)
{
    Statement& write = prepared(upsert_setting_sql);
    write.bind(1, key);
    write.bind(2, value);
    return write.run();
}

std::expected<void, std::string> Store::delete_setting(std::string_view key)
{
    Statement& remove = prepared(delete_setting_sql);
    remove.bind(1, key);
    if (auto done = remove.run(); !done)
        return done;
    // The deleted value may be a secret: do not leave it readable in the WAL.
    return checkpoint_truncate();
}

std::string Store::secret_setting(std::string_view key) { return decrypt_field(setting_or(key, "")); }

std::expected<void, std::string> Store::set_secret_setting(std::string_view key, std::string_view value)
{
    return set_setting(key, encrypt_field(value));
}

std::int64_t Store::idle_threshold_secs() { return parse_setting_integer(setting_or("idle_secs", "300")).value_or(300); }

std::int64_t Store::rounding_minutes()
{
    std::int64_t minutes = parse_setting_integer(setting_or("increment", "1")).value_or(1);
    return std::clamp<std::int64_t>(minutes, 1, 60);
}

bool Store::strict_mode() { return setting_or("allowlist_mode", "0") == "1"; }

bool Store::is_paused() { return setting_or("paused", "0") == "1"; }

// ---- Time chunks -------------------------------------------------------------------------

namespace {
// A listing reads everything but the texts, which come from the kept ones or, for rows not seen
// before, one row at a time by id. Sorted here.
const std::string chunks_in_range_sql = bounded_range_sql("id,start_ts,end_ts,kind,project_id,task_id");
constexpr std::string_view chunks_in_recent_range_sql = "SELECT id,start_ts,end_ts,kind,project_id,task_id FROM chunk\n"
                                                        "WHERE end_ts > ?1 AND +start_ts < ?2";
constexpr std::string_view chunk_texts_sql = "SELECT app,title FROM chunk WHERE id=?1";
constexpr std::string_view newest_chunk_sql = "SELECT id,app,title FROM chunk ORDER BY id DESC LIMIT 1";
constexpr std::string_view first_start_sql = "SELECT MIN(start_ts) FROM chunk";
constexpr std::string_view last_end_sql = "SELECT MAX(end_ts) FROM chunk";
constexpr std::string_view chunk_by_id_sql = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk WHERE id=?1";
constexpr std::string_view extend_chunk_sql = "UPDATE chunk SET end_ts=?1 WHERE id=?2";
constexpr std::string_view extend_chunk_from_sql = "UPDATE chunk SET end_ts=?1 WHERE id=?2 AND end_ts=?3";
constexpr std::string_view insert_captured_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind) VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::string_view auto_rule_project_sql = "SELECT project_id FROM auto_rule WHERE exe_hash=?1 LIMIT 1";
constexpr std::string_view file_new_chunk_sql = "UPDATE chunk SET project_id=?1 WHERE id=?2";
constexpr std::string_view exe_hash_of_chunk_sql = "SELECT exe_hash FROM chunk WHERE id=?1";
constexpr std::string_view insert_split_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind,project_id,task_id)\n"
                                              "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
constexpr std::string_view insert_manual_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind,project_id,task_id)\n"
                                               "VALUES(?1,?2,?3,?4,'','manual',?5,?6)";
constexpr std::string_view delete_chunk_sql = "DELETE FROM chunk WHERE id=?1";
constexpr std::string_view file_chunk_sql = "UPDATE chunk SET project_id=?1, task_id=?2 WHERE id=?3";
}

std::optional<TimeChunk> read_chunk_row(const Store& store, const Statement& row)
{
    TimeChunk chunk;
    chunk.id = row.column_int(0);
    chunk.start = row.column_int(1);
    chunk.end = row.column_int(2);
    chunk.app = store.decrypt_field(row.column_text_view(3));
    chunk.title = store.decrypt_field(row.column_text_view(4));
    chunk.kind = row.column_text(5);
    chunk.project_id = row.column_optional_int(6);
    chunk.task_id = row.column_optional_int(7);
    return chunk;
}

std::vector<TimeChunk> Store::query_chunks(std::string_view sql, const SqlParams& params)
{
    std::vector<TimeChunk> chunks;
    Statement& query = prepared(sql);
    if (!query.bind_all(params))
        return chunks;
    while (query.step()) {
        TimeChunk& chunk = chunks.emplace_back();
        chunk.id = query.column_int(0);
        chunk.start = query.column_int(1);
        chunk.end = query.column_int(2);
        const KeptTexts& texts = kept_texts(chunk.id, query.column_text_view(3), query.column_text_view(4), false);
        chunk.app = texts.app;
        chunk.title = texts.title;
        chunk.kind = query.column_text(5);
        chunk.project_id = query.column_optional_int(6);
        chunk.task_id = query.column_optional_int(7);
    }
    return chunks;
}

const KeptTexts& Store::kept_texts(std::int64_t id, std::string_view app_cipher,
    std::string_view title_cipher, bool trusted)
{
    auto& kept = m_state->chunk_texts;
    std::uint64_t seal = seal_of(app_cipher, title_cipher);
    auto found = kept.find(id);
    if (found == kept.end() || found->second.seal != seal) {
        if (kept.size() >= most_kept_texts)
            kept.clear();
        found = kept.insert_or_assign(id, KeptTexts { seal, trusted, decrypt_field(app_cipher), decrypt_field(title_cipher) })
                    .first;
    } else if (trusted) {
        found->second.trusted = true;
    }
    return found->second;
}

void Store::forget_decrypted_texts()
{
    m_search_cache.reset();
    m_state->chunk_texts = {};
}

bool Store::range_is_recent(std::int64_t from)
{
    auto read_bound = [&](std::string_view sql) -> std::optional<std::int64_t> {
        Statement& read = prepared(sql);
        std::optional<std::int64_t> value;
        if (read.step())
            value = read.column_optional_int(0);
        read.reset();
        return value;
    };
    auto first = read_bound(first_start_sql);
    auto last = read_bound(last_end_sql);
    if (!first || !last)
        return true;
    // Whichever index leaves fewer rows to walk: those ending after from, or those starting before to.
    return from >= *first + (*last - *first) / 2;
}

std::vector<TimeChunk> Store::chunks_in_range(std::int64_t from, std::int64_t to)
{
    std::vector<TimeChunk> chunks;
    chunks_in_range_into(from, to, chunks);
    return chunks;
}

ReadSnapshot::ReadSnapshot(Store& store) : m_store(store), m_owned(sqlite3_get_autocommit(store.handle()) != 0)
{
    if (m_owned)
        m_owned = m_store.execute("BEGIN").has_value();
}

ReadSnapshot::~ReadSnapshot()
{
    if (m_owned && !m_store.execute("COMMIT"))
        (void)m_store.execute("ROLLBACK");
}

void Store::trust_kept_texts()
{
    auto& state = *m_state;
    if (state.trusted_id != 0) {
        Statement& read = prepared(chunk_texts_sql);
        read.bind(1, state.trusted_id);
        bool intact = read.step() && seal_of(read.column_text_view(0), read.column_text_view(1)) == state.trusted_seal;
        read.reset();
        if (!intact)
            state.chunk_texts.clear();
    }
    Statement& newest = prepared(newest_chunk_sql);
    if (newest.step()) {
        state.trusted_id = newest.column_int(0);
        state.trusted_seal = seal_of(newest.column_text_view(1), newest.column_text_view(2));
    } else {
        state.trusted_id = 0;
        state.chunk_texts.clear();
    }
    newest.reset();
}

std::string bounded_range_sql(std::string_view columns)
{
    return format_text("SELECT {} FROM chunk WHERE start_ts >= ?3 AND start_ts < ?2 AND end_ts > ?1\n"
                       "UNION ALL\n"
                       "SELECT {} FROM chunk INDEXED BY chunk_length WHERE end_ts - start_ts > ?4 AND start_ts < ?3 AND end_ts > ?1",
        columns, columns);
}

Statement& bind_range(Store& store, std::int64_t from, std::int64_t to, std::string_view recent_sql, std::string_view bounded_sql)
{
    // Longer chunks than this are rare; the part of the range query that finds them reads them alone.
    constexpr std::int64_t long_chunk = 86'400;
    const bool recent = store.range_is_recent(from);
    Statement& query = store.prepared(recent ? recent_sql : bounded_sql);
    query.bind(1, from);
    query.bind(2, to);
    if (!recent) {
        query.bind(3, from > INT64_MIN + long_chunk ? from - long_chunk : INT64_MIN);
        query.bind(4, long_chunk);
    }
    return query;
}

bool Store::visit_range(std::int64_t from, std::int64_t to, const std::function<void(const ListedChunk&)>& visit)
{
    ReadSnapshot snapshot(*this);
    trust_kept_texts();
    Statement& query = bind_range(*this, from, to, chunks_in_recent_range_sql, chunks_in_range_sql);
    // Rows not seen before wait until their texts are read and decrypted all together.
    struct Unseen {
        std::int64_t id;
        std::int64_t start;
        std::int64_t end;
        std::string kind;
        std::optional<std::int64_t> project_id;
        std::optional<std::int64_t> task_id;
    };
    std::vector<Unseen> unseen;
    while (query.step()) {
        const std::int64_t id = query.column_int(0);
        auto found = m_state->chunk_texts.find(id);
        if (found != m_state->chunk_texts.end() && found->second.trusted)
            visit(ListedChunk { id, query.column_int(1), query.column_int(2), query.column_text_view(3), query.column_optional_int(4),
                query.column_optional_int(5), found->second.app, found->second.title });
        else
            unseen.push_back({ id, query.column_int(1), query.column_int(2), query.column_text(3), query.column_optional_int(4),
                query.column_optional_int(5) });
    }
    if (unseen.empty())
        return query.succeeded();

    // Their ciphertexts, read by id, then decrypted together.
    SealedTexts sealed(unseen.size());
    std::vector<bool> found(unseen.size());
    Statement& read = prepared(chunk_texts_sql);
    for (std::size_t i = 0; i < unseen.size(); ++i) {
        read.bind(1, unseen[i].id);
        found[i] = read.step();
        sealed.add(found[i] ? read.column_text_view(0) : "", found[i] ? read.column_text_view(1) : "");
        read.reset();
    }
    std::vector<SealedTexts::Opened> opened = sealed.open(*this, false);
    // Kept when they fit; a range too large to keep is decrypted again each time.
    auto& kept = m_state->chunk_texts;
    const bool keep = unseen.size() <= most_kept_texts;
    if (keep && kept.size() + unseen.size() > most_kept_texts)
        kept.clear();
    for (std::size_t i = 0; i < unseen.size(); ++i) {
        const std::string* app = &opened[i].app;
        const std::string* title = &opened[i].title;
        if (keep && found[i]) {
            const KeptTexts& texts = kept.insert_or_assign(unseen[i].id,
                                             KeptTexts { opened[i].seal, true, std::move(opened[i].app), std::move(opened[i].title) })
                                         .first->second;
            app = &texts.app;
            title = &texts.title;
        }
        const Unseen& row = unseen[i];
        visit(ListedChunk { row.id, row.start, row.end, row.kind, row.project_id, row.task_id, *app, *title });
    }
    return query.succeeded();
}

void Store::chunks_in_range_into(std::int64_t from, std::int64_t to, std::vector<TimeChunk>& into)
{
    ReadSnapshot snapshot(*this);
    std::size_t count = 0;
    bool listed = visit_range(from, to, [&](const ListedChunk& row) {
        if (count == into.size())
            into.emplace_back();
        TimeChunk& chunk = into[count++];
        chunk.id = row.id;
        chunk.start = row.start;
        chunk.end = row.end;
        chunk.app.assign(row.app);
        chunk.title.assign(row.title);
        chunk.kind.assign(row.kind);
        chunk.project_id = row.project_id;
        chunk.task_id = row.task_id;
    });
    into.resize(count);
    auto by_start = [](const TimeChunk& a, const TimeChunk& b) { return a.start != b.start ? a.start < b.start : a.id < b.id; };
    // Rows mostly come in order already; sorting them anyway would move every text.
    if (!std::is_sorted(into.begin(), into.end(), by_start))
        std::sort(into.begin(), into.end(), by_start);
    if (listed)
        remember_range_figures(from, to, into);
}

void Store::extend_chunk(std::int64_t id, std::int64_t end)
{
    Statement& update = prepared(extend_chunk_sql);
    update.bind(1, end);
    update.bind(2, id);
    (void)update.run();
}

bool Store::extend_chunk_from(std::int64_t id, std::int64_t expected_end, std::int64_t end)
{
    Statement& update = prepared(extend_chunk_from_sql);
    update.bind(1, end);
    update.bind(2, id);
    update.bind(3, expected_end);
    return update.run() && update.changes() > 0;
}

std::optional<std::int64_t> Store::insert_captured_chunk(std::int64_t start, std::int64_t end, std::string_view exe,
    std::string_view app, std::string_view title, std::string_view kind)
{
    std::string exe_hash = exe.empty() ? std::string() : text_hash(exe);
    Statement& insert = prepared(insert_captured_sql);
    insert.bind(1, start);
    insert.bind(2, end);
    insert.bind(3, std::string_view(encrypt_field(app)));
    insert.bind(4, std::string_view(encrypt_field(title)));
    insert.bind(5, std::string_view(exe_hash));
    insert.bind(6, kind);
    if (!insert.run())
        return std::nullopt;
    std::int64_t id = sqlite3_last_insert_rowid(m_state->db);
    if (!exe_hash.empty() && kind == chunk_kind::activity) {
        Statement& rule = prepared(auto_rule_project_sql);
        rule.bind(1, std::string_view(exe_hash));
        std::optional<std::int64_t> project_id;
        if (rule.step())
            project_id = rule.column_optional_int(0);
        rule.reset();
        if (project_id) {
            Statement& file = prepared(file_new_chunk_sql);
            file.bind(1, *project_id);
            file.bind(2, id);
            (void)file.run();
        }
    }
    return id;
}

bool Store::split_chunk(std::int64_t id, std::int64_t at)
{
    auto found = query_chunks(chunk_by_id_sql, { id });
    if (found.empty())
        return false;
    const TimeChunk chunk = found.front();
    if (!(chunk.start < at && at < chunk.end))
        return false;
    std::string exe_hash;
    {
        Statement& read = prepared(exe_hash_of_chunk_sql);
        read.bind(1, id);
        if (read.step())
            exe_hash = read.column_text(0);
        read.reset();
    }
    // Both writes or neither: a shortened first part without its second part would lose time.
    auto transaction = Transaction::begin(*this);
    if (!transaction)
        return false;
    Statement& shorten = prepared(extend_chunk_sql);
    shorten.bind(1, at);
    shorten.bind(2, id);
    if (!shorten.run() || shorten.changes() == 0)
        return false;
    Statement& insert = prepared(insert_split_sql);
    insert.bind(1, at);
    insert.bind(2, chunk.end);
    insert.bind(3, std::string_view(encrypt_field(chunk.app)));
    insert.bind(4, std::string_view(encrypt_field(chunk.title)));
    insert.bind(5, std::string_view(exe_hash));
    insert.bind(6, std::string_view(chunk.kind));
    insert.bind(7, chunk.project_id);
    insert.bind(8, chunk.task_id);
    if (!insert.run())
        return false;
    return transaction->commit().has_value();
}

void Store::add_manual_entry(std::int64_t start, std::int64_t end, std::string_view title,
    std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id)
{
    Statement& insert = prepared(insert_manual_sql);
    insert.bind(1, start);
    insert.bind(2, end);
    insert.bind(3, std::string_view(encrypt_field("Added by hand")));
    insert.bind(4, std::string_view(encrypt_field(title)));
    insert.bind(5, project_id);
    insert.bind(6, task_id);
    (void)insert.run();
}

std::expected<void, std::string> Store::delete_chunk(std::int64_t id)
{
    Statement& remove = prepared(delete_chunk_sql);
    remove.bind(1, id);
    return remove.run();
}

std::expected<void, std::string> Store::file_chunk(std::int64_t id, std::optional<std::int64_t> project_id,
    std::optional<std::int64_t> task_id)
{
    Statement& file = prepared(file_chunk_sql);
    file.bind(1, project_id);
    file.bind(2, task_id);
    file.bind(3, id);
    return file.run();
}

// ---- Transaction -------------------------------------------------------------------------

std::expected<Transaction, std::string> Transaction::begin(Store& store)
{
    if (auto started = store.execute("BEGIN IMMEDIATE"); !started)
        return std::unexpected(started.error());
    return Transaction(store);
}

Transaction::Transaction(Transaction&& other) noexcept
    : m_store(std::exchange(other.m_store, nullptr))
{
}

Transaction::~Transaction()
{
    if (m_store)
        (void)m_store->execute("ROLLBACK");
}

std::expected<void, std::string> Transaction::commit()
{
    if (!m_store)
        return std::unexpected(std::string("transaction already finished"));
    Store* store = std::exchange(m_store, nullptr);
    if (auto done = store->execute("COMMIT"); !done) {
        (void)store->execute("ROLLBACK");
        return done;
    }
    return {};
}
