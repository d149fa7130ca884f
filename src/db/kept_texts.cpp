/*
 * Keeps each chunk's decrypted app and title texts by id, and reuses them only while a seal of the
 * stored ciphertexts still matches. trust clears them when chunk_edits_since reports edits or the
 * trusted newest row no longer checks out, and forget_decrypted_texts drops them along with the
 * search cache and listing held in the store's state.
 */
#include "db/kept_texts.h"

#include "base/quick_hash.h"

#include "db/edit_counter.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

std::uint64_t ciphertext_seal(std::string_view app_cipher, std::string_view title_cipher)
{
    std::uint64_t a = quick_hash(app_cipher);
    std::uint64_t t = quick_hash(title_cipher);
    // Multiplying only the app hash makes swapped app and title ciphertexts give different seals.
    return a * 0x9E3779B97F4A7C15ull ^ t;
}

const KeptTexts::Texts& KeptTexts::texts_of(
    const Store& store, std::int64_t id, std::string_view app_cipher, std::string_view title_cipher)
{
    auto& kept = chunks;
    std::uint64_t seal = ciphertext_seal(app_cipher, title_cipher);
    auto found = kept.find(id);
    if (found == kept.end() || found->second.seal != seal) {
        // The whole map is cleared rather than one entry evicted, so it never grows past
        // most_kept_texts.
        if (kept.size() >= most_kept_texts)
            kept.clear();
        found
            = kept.insert_or_assign(id, Texts { seal, false, store.decrypt_field(app_cipher), store.decrypt_field(title_cipher) })
                  .first;
    }
    // This points into the kept map, so any later call that clears it leaves the reference
    // dangling.
    return found->second;
}

void forget_decrypted_texts(Store& store)
{
    StoreState& state = state_of(store);
    state.search_cache.reset();
    state.listing.reset();
    state.kept.chunks = {};
}

void KeptTexts::trust(Store& store)
{
    if (chunk_edits_since(store, edits) || !newest_row_intact(store, trusted))
        chunks.clear();
    if (auto newest = read_newest_row(store)) {
        trusted = *newest;
    } else {
        trusted = {};
        chunks.clear();
    }
}
