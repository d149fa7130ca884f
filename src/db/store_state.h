#pragma once

// Internal to src/db/: the state behind a Store that its table operations share. Included only by
// src/db/*.cpp.

#include "base/random.h"
#include "base/secret_memory.h"
#include "db/field_cipher.h"
#include "db/kept_texts.h"
#include "db/newest_row.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <string_view>
#include <unordered_map>

inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t digest_size = 32;

// The lookup hash's key, drawn from the cipher key by HKDF-SHA-256 under a label of its own: neither key
// tells anything of the other. False when the derivation failed.
bool derive_lookup_key(const unsigned char* cipher_key, unsigned char* lookup_key);
// SHA-256 of the Unicode lower-cased text: the part of the lookup hash that needs no key.
void text_digest(std::string_view text, unsigned char (&digest)[digest_size]);
// The lookup hash of a text whose digest this is. A file written before the hash had a key holds the
// digests themselves, so its rows are re-keyed from them without their texts.
std::string keyed_text_hash(const unsigned char* lookup_key, const unsigned char (&digest)[digest_size]);

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The decrypted app and title per chunk id, each kept with the seal of the ciphertexts it came from: a day
// is listed again every frame, and decrypting every row of a busy day each time costs more than a frame.
//
// A chunk's texts never change after it is written, and a new row takes the highest id plus one, so an
// id is given again only after every row at or above it was deleted. While the newest row seen by a
// listing (trusted) is still there with the same texts, every kept text marked trusted, all read at
// or below it, still belongs to its id, and a listing takes it without reading the row's ciphertexts.
class KeptTexts {
public:
    struct Texts {
        std::uint64_t seal { 0 };
        bool trusted { false };
        std::string app;
        std::string title;
    };
    // The decrypted texts of a chunk, decrypted now unless kept with the same ciphertexts. Texts decrypted here
    // are not trusted: only a listing, which reads within its snapshot, keeps texts as trusted.
    const Texts& texts_of(const Store& store, std::int64_t id, std::string_view app_cipher, std::string_view title_cipher);
    // Drops the kept texts unless the newest row of the last listing is still there unchanged and no connection
    // counted an edit since (an erase elsewhere leaves none of its texts here).
    void trust(Store& store);

    std::unordered_map<std::int64_t, Texts> chunks;
    NewestRow trusted;
    std::optional<std::int64_t> edits;
};

// A statement left on a row keeps a read snapshot open on its connection, which stops VACUUM and keeps the
// checkpoint from emptying the WAL: resets every such statement, for callers that know none is being read.
void finish_open_statements(sqlite3* db);
// One truncating checkpoint, waiting at most the given time for another connection's reader or writer; true
// when the WAL was emptied.
bool try_checkpoint_truncate(sqlite3* db, std::chrono::milliseconds wait);

struct SearchCache;
struct RangeFigures;
struct KeptListing;

struct StoreState {
    std::filesystem::path folder;
    sqlite3* db { nullptr };
    // The cipher key and then the lookup key, in pages kept out of core dumps.
    SecretBytes keys { 2 * key_size };
    unsigned char* cipher_key() const { return keys.data(); }
    unsigned char* lookup_key() const { return keys.data() + key_size; }
    // The last text hashed and its hash: the recorder asks for the same program's every second.
    std::string hashed_text;
    std::string text_hash;
    CipherContext encrypt;
    CipherContext decrypt;
    // Looked up by the caller's text as it is: no copy of it per call.
    struct SqlHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view> {}(sql); }
    };
    std::unordered_map<std::string, std::unique_ptr<Statement>, SqlHash, std::equal_to<>> statements;
    // Set when a statement could not be prepared, so callers of prepared() see a failing statement.
    Statement failed { nullptr, nullptr };
    KeptTexts kept;
    // What the search keeps between calls while its text is not blank.
    std::shared_ptr<SearchCache> search_cache;
    // The last range the day figures listed, for the other figures of the same frame.
    std::shared_ptr<RangeFigures> range_figures;
    // The last range chunks_in_range_into listed, for the next frame of the same view.
    std::shared_ptr<KeptListing> listing;
    // A truncating checkpoint that another connection's reader kept from finishing: the WAL may still hold
    // erased content.
    bool checkpoint_pending { false };
    // Numbers the listings it kept, so a view can tell a new one from the last without comparing rows.
    std::uint64_t listings { 0 };
    // Nonces drawn from the kernel's random source in batches: one draw costs more than the whole
    // encryption. Each nonce is handed out once.
    unsigned char nonces[nonce_size * 256] {};
    std::size_t nonces_used { sizeof nonces };

    [[nodiscard]] bool next_nonce(unsigned char (&nonce)[nonce_size])
    {
        if (nonces_used + nonce_size > sizeof nonces) {
            if (!fill_random(nonces, sizeof nonces))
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
        // A last try: the connection that erased is going away, and the others may never checkpoint.
        if (db && checkpoint_pending)
            try_checkpoint_truncate(db, std::chrono::milliseconds(1000));
        if (db)
            sqlite3_close_v2(db);
    }
};

StoreState& state_of(const Store& store);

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
// The app and title ciphertexts of the rows with these ids (ascending) added to sealed in that order, read in
// runs of nearby ids; a row not found adds two empty texts and reads false.
std::vector<bool> read_sealed_texts(Store& store, const std::vector<std::int64_t>& ids, SealedTexts& sealed);
// Visits the chunks overlapping [from, to), unsorted, in one read snapshot; false when the read failed.
[[nodiscard]] bool visit_range(
    Store& store, std::int64_t from, std::int64_t to, const std::function<void(const ListedChunk&)>& visit);
// PRAGMA data_version: changes when another connection has written to the file since this one last read.
std::int64_t data_version(Store& store);
// Lets the day figures of the same range take a listing's rows instead of reading them again.
void remember_range_figures(Store& store, std::int64_t from, std::int64_t to, const std::vector<TimeChunk>& listing);
