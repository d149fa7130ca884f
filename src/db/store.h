#pragma once

#include "base/secret_memory.h"
#include "db/field_cipher.h"
#include "db/sql.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
class Statement;
class FieldDecrypter;
class FieldDecrypters;
struct StoreState;

// The table operations are free functions over Store&, declared by concern: chunk_ranges.h, chunk_writes.h,
// kept_texts.h, day_figures.h, search.h, meetings.h, projects.h, privacy.h, reports.h, csv.h, filed_time.h.

// One database connection, its field cipher and its prepared statements. Used by one thread at a time: it may
// be handed over whole to another thread while no statement of it is in the middle of a step, and only
// field_decrypters may be used from another thread while its owner goes on. Threads,
// owners and the rule kept results rely on: src/db/THREADS.md.
class Store {
public:
    // Opens (or creates) the database in data_folder().
    [[nodiscard]] static std::expected<Store, std::string> open();
    // Opens the database of the given data folder; the key file lives beside it.
    [[nodiscard]] static std::expected<Store, std::string> open_in(const std::filesystem::path& folder);

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    [[nodiscard]] std::expected<void, std::string> vacuum();
    const std::filesystem::path& folder() const;
    sqlite3* handle() const;

    // Compiled on first use and kept; reset before each reuse.
    Statement& prepared(std::string_view sql);
    // Runs statements without parameters (a batch); success or the SQLite error.
    [[nodiscard]] std::expected<void, std::string> execute(std::string_view sql);
    // Copies the last SQLite error as "message (code N)".
    std::string last_error() const;
    // Moves what the WAL holds into the database and empties it, so erased content is not left behind. A reader
    // of another connection can be in the way for longer than the short wait here: the checkpoint is then left
    // pending, and retry_checkpoint finishes it once nothing is in the way (the window tries every frame).
    void checkpoint_truncate();
    // Tries a pending checkpoint again without waiting; true while one is still pending. Ends every read of this
    // connection, so no statement may be in the middle of one.
    bool retry_checkpoint();
    bool checkpoint_pending() const;

    // Field cipher: lower-case hex of nonce, AES-256-GCM ciphertext and tag. The empty text stays empty;
    // anything that does not decrypt reads as the empty text. A text that cannot be encrypted is an error,
    // never stored as something else.
    [[nodiscard]] std::expected<std::string, std::string> encrypt_field(std::string_view text) const;
    std::string decrypt_field(std::string_view text) const;
    FieldDecrypter field_decrypter() const;
    // For decrypting on other threads while this one goes on: reads the key only.
    FieldDecrypters field_decrypters() const;

    // The lookup hash by which rows are found from a text (a program path, a project name, a meeting's
    // identity): 64 lower-case hex digits of HMAC-SHA-256, under a key derived from the key file, of the
    // SHA-256 digest of the Unicode lower-cased text. Without the key the file gives no word list a way in.
    // Empty only when it could not be computed (out of memory), which matches no row.
    std::string text_hash(std::string_view text) const;

    // Settings (settings.cpp).
    std::string setting_or(std::string_view key, std::string_view fallback);
    [[nodiscard]] std::expected<void, std::string> set_setting(std::string_view key, std::string_view value);
    // Several settings that belong together: all of them or none.
    [[nodiscard]] std::expected<void, std::string> set_settings(
        std::initializer_list<std::pair<std::string_view, std::string_view>> values);
    [[nodiscard]] std::expected<void, std::string> delete_setting(std::string_view key);
    // Decrypted into secret memory (base/secret_memory.h); the empty text when unset or unreadable.
    SecretString secret_setting(std::string_view key);
    [[nodiscard]] std::expected<void, std::string> set_secret_setting(std::string_view key, std::string_view value);
    std::int64_t idle_threshold_seconds();
    std::int64_t rounding_minutes();
    bool strict_mode();
    bool is_paused();

private:
    explicit Store(std::unique_ptr<StoreState> state);
    // The table operations (free functions in the concern files of src/db/) reach the shared state here.
    friend StoreState& state_of(const Store& store);
    std::unique_ptr<StoreState> m_state;
};
