/*
 * Seals and opens stored text fields with GCM cipher contexts, and makes keyed lookup hashes of
 * text. A sealed field is the hex of nonce, ciphertext and tag, and decrypt_with is the one
 * routine that opens it for decrypt_field, secret_setting and FieldDecrypter. FieldDecrypters
 * hands out contexts under the store's key, one per thread, and SealedTexts::open uses them to
 * decrypt many pairs at once. text_hash lower-cases text, hashes it with SHA-256, then takes
 * HMAC-SHA256 under a key that HKDF derives from the cipher key.
 */
#include "db/field_cipher.h"

#include "base/hex.h"
#include "base/parallel.h"
#include "base/unicode.h"
#include "db/kept_texts.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <limits>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

namespace {

constexpr std::string_view lookup_key_label = "quillmark lookup hash";

}

// HKDF-SHA256 over the cipher key, with the fixed label as info; both buffers hold key_size bytes.
// Returns false when the KDF cannot be fetched, set up or run.
bool derive_lookup_key(const unsigned char* cipher_key, unsigned char* lookup_key)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr)
        return false;
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so the fetched one is released here on
    // every path.
    EVP_KDF_free(kdf);
    if (context == nullptr)
        return false;
    // A writable array because the parameter constructor takes char*; size 0 lets it take the
    // string's length.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(cipher_key), key_size),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<char*>(lookup_key_label.data()), lookup_key_label.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool derived = EVP_KDF_derive(context, lookup_key, key_size, params) == 1;
    EVP_KDF_CTX_free(context);
    return derived;
}

void text_digest(std::string_view text, unsigned char (&digest)[digest_size])
{
    // Lower-casing first gives texts that differ only in case the same digest, and so the same
    // hash.
    const std::string lowered = lower_text(text);
    SHA256(reinterpret_cast<const unsigned char*>(lowered.data()), lowered.size(), digest);
}

// The hex of HMAC-SHA256 over the digest, so 32 MAC bytes become 64 characters; empty when HMAC
// fails.
std::string keyed_text_hash(const unsigned char* lookup_key, const unsigned char (&digest)[digest_size])
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    // One call, so no keyed state outlives it outside the key's own pages.
    if (HMAC(EVP_sha256(), lookup_key, static_cast<int>(key_size), digest, digest_size, mac, &mac_size) == nullptr)
        return {};
    std::string out;
    hex_encode(std::string_view(reinterpret_cast<const char*>(mac), mac_size), out);
    return out;
}

std::string Store::text_hash(std::string_view text) const
{
    StoreState& state = *m_state;
    // Caches only the last text hashed. An empty cached hash never matches, so an unset cache or a
    // failed hash is computed again.
    if (!state.text_hash.empty() && text == state.hashed_text)
        return state.text_hash;
    unsigned char digest[digest_size];
    text_digest(text, digest);
    std::string hash = keyed_text_hash(state.lookup_key(), digest);
    state.hashed_text.assign(text);
    state.text_hash = hash;
    return hash;
}

std::expected<std::string, std::string> Store::encrypt_field(std::string_view text) const
{
    // Empty stays empty: no nonce is spent, and decrypt_with reads empty back as empty.
    if (text.empty())
        return std::string();
    const std::unexpected<std::string> failed(std::string("encryption failed"));
    unsigned char nonce[nonce_size];
    EVP_CIPHER_CTX* context = m_state->encrypt.get();
    // The limit keeps the length within the int the cipher calls take.
    if (context == nullptr || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)
        || !m_state->next_nonce(nonce))
        return failed;
    // GCM adds no bytes to the ciphertext, so the ciphertext is exactly as long as the text and
    // the tag sits at nonce_size + text.size().
    std::string sealed(nonce_size + text.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::memcpy(out, nonce, nonce_size);
    int length = 0;
    int final_length = 0;
    // Only the nonce is set, because the cipher and key are already on the context.
    if (EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce) != 1
        || EVP_EncryptUpdate(context, out + nonce_size, &length, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<int>(text.size()))
            != 1
        || EVP_EncryptFinal_ex(context, out + nonce_size + length, &final_length) != 1
        || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, tag_size, out + nonce_size + text.size()) != 1)
        return failed;
    std::string hex;
    hex_encode(sealed, hex);
    return hex;
}

namespace {

// Decrypts into plain, which is left empty when the text does not decrypt. The bytes are decrypted where
// they were decoded, so a caller decrypting many fields allocates nothing per field.
template<class Text>
void decrypt_with(EVP_CIPHER_CTX* context, std::string_view text, Text& plain)
{
    // Clearing first leaves plain empty on every early return.
    plain.clear();
    if (text.empty() || context == nullptr)
        return;
    // Decoded apart and decrypted into plain, so the nonce never has to be moved out of the way.
    thread_local std::string sealed;
    hex_decode(text, sealed);
    // Too short to hold a nonce and a tag: read as unreadable.
    if (sealed.size() < nonce_size + tag_size)
        return;
    auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
    const std::size_t cipher_size = sealed.size() - nonce_size - tag_size;
    plain.resize(cipher_size);
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int length = 0;
    int final_length = 0;
    // The tag goes in with the nonce: one call into the cipher fewer per field.
    const OSSL_PARAM tag[]
        = { OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, bytes + nonce_size + cipher_size, tag_size),
              OSSL_PARAM_construct_end() };
    // A wrong key or altered bytes fail the tag check in Final; clearing there keeps unverified
    // plaintext from reaching the caller.
    if (EVP_DecryptInit_ex2(context, nullptr, nullptr, bytes, tag) != 1
        || EVP_DecryptUpdate(context, out, &length, bytes + nonce_size, static_cast<int>(cipher_size)) != 1
        || EVP_DecryptFinal_ex(context, out + length, &final_length) != 1) {
        plain.clear();
        return;
    }
    // Invalid UTF-8 is replaced by its sanitized form; the cheaper ASCII test skips the full check
    // for most texts.
    if (!is_ascii(plain) && !is_valid_utf8(plain)) {
        const std::string clean = sanitize_utf8(plain);
        plain.assign(clean.begin(), clean.end());
    }
}

std::string decrypt_with(EVP_CIPHER_CTX* context, std::string_view text)
{
    // Decrypted in a buffer of the thread, so the text kept is no longer than it needs to be.
    thread_local std::string buffer;
    decrypt_with(context, text, buffer);
    return buffer;
}

}

void CipherContextFree::operator()(evp_cipher_ctx_st* context) const
{
    EVP_CIPHER_CTX_free(context);
}

std::string Store::decrypt_field(std::string_view text) const
{
    return decrypt_with(m_state->decrypt.get(), text);
}

SecretString Store::secret_setting(std::string_view key)
{
    // Straight into secret pages: no other buffer of this thread keeps the plain value.
    SecretString plain = make_secret_string();
    // A missing setting reads as empty, which decrypts to empty.
    decrypt_with(m_state->decrypt.get(), setting_or(key, ""), plain);
    return plain;
}

std::string FieldDecrypter::decrypt(std::string_view text) const
{
    return decrypt_with(m_context.get(), text);
}

void FieldDecrypter::decrypt(std::string_view text, std::string& plain) const
{
    decrypt_with(m_context.get(), text, plain);
}

FieldDecrypter FieldDecrypters::make() const
{
    FieldDecrypter decrypter;
    decrypter.m_context.reset(EVP_CIPHER_CTX_new());
    // Without a context every field reads as unreadable, as with a wrong key.
    if (decrypter.m_context && EVP_DecryptInit_ex(decrypter.m_context.get(), EVP_aes_256_gcm(), nullptr, m_key, nullptr) != 1)
        decrypter.m_context.reset();
    return decrypter;
}

FieldDecrypters Store::field_decrypters() const
{
    return FieldDecrypters(m_state->cipher_key());
}

FieldDecrypter Store::field_decrypter() const
{
    return field_decrypters().make();
}

void SealedTexts::add(std::string_view app_cipher, std::string_view title_cipher)
{
    // Reserves only on the first add, guessing from that pair's sizes plus a quarter: 100+60 bytes
    // with 16384 expected reserves 3,276,800 bytes. After clear the reserve runs again, which
    // costs nothing once the capacity is there.
    if (m_pairs.empty() && m_expected > 0) {
        m_pairs.reserve(m_expected);
        m_texts.reserve((app_cipher.size() + title_cipher.size()) * m_expected * 5 / 4);
    }
    // Offsets rather than views are kept, so they stay valid as m_texts grows.
    m_pairs.push_back({ m_texts.size(), app_cipher.size(), title_cipher.size() });
    m_texts.append(app_cipher).append(title_cipher);
}

void SealedTexts::clear()
{
    m_texts.clear();
    m_pairs.clear();
}

std::vector<SealedTexts::Opened> SealedTexts::open(FieldDecrypters keys, OpenedTitles titles) const
{
    std::vector<Opened> opened(m_pairs.size());
    // Each range of indices makes its own decrypter, because one context is not shared across
    // threads. Each index writes only opened[i], so the threads need no lock.
    parallel_for(m_pairs.size(), 512, [&](std::size_t begin, std::size_t end) {
        FieldDecrypter decrypter = keys.make();
        const std::string_view texts = m_texts;
        for (std::size_t i = begin; i < end; ++i) {
            std::string_view app = texts.substr(m_pairs[i].at, m_pairs[i].app_size);
            std::string_view title = texts.substr(m_pairs[i].at + m_pairs[i].app_size, m_pairs[i].title_size);
            // The title goes into a named string so it can either be lowered or moved in as it is.
            std::string plain_title = decrypter.decrypt(title);
            opened[i] = { ciphertext_seal(app, title), decrypter.decrypt(app),
                titles == OpenedTitles::Lowered ? lower_text(plain_title) : std::move(plain_title) };
        }
    });
    return opened;
}
