#pragma once

#include "db/store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Store;

struct evp_cipher_ctx_st;
struct CipherContextFree {
    void operator()(evp_cipher_ctx_st* context) const;
};

// Decrypts fields as Store::decrypt_field does, with a cipher context of its own, so that each of several
// threads can decrypt with its own. Made by Store::field_decrypter or FieldDecrypters::make; used by one thread.
class FieldDecrypter {
public:
    std::string decrypt(std::string_view text) const;
    // The same into plain, replacing what it held.
    void decrypt(std::string_view text, std::string& plain) const;

private:
    friend class FieldDecrypters;
    std::unique_ptr<evp_cipher_ctx_st, CipherContextFree> m_context;
};

// Makes FieldDecrypters under one store's key: the one part of a Store that other threads may use while its
// owner goes on (src/db/THREADS.md). It reads only the key, which is fixed once the store is open; valid while
// the Store lives, wherever it is moved. Made by Store::field_decrypters.
class FieldDecrypters {
public:
    // Safe on any thread, at any time.
    FieldDecrypter make() const;

private:
    friend class Store;
    explicit FieldDecrypters(const unsigned char* key) : m_key(key) { }
    const unsigned char* m_key;
};

// How SealedTexts::open gives the titles: as written, or lower-cased for matching.
enum class OpenedTitles : std::uint8_t {
    AsWritten,
    Lowered,
};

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
        std::uint64_t seal { 0 }; // ciphertext_seal of the two ciphertexts
        std::string app;
        std::string title;
    };
    // Every pair decrypted, in the order added.
    std::vector<Opened> open(FieldDecrypters keys, OpenedTitles titles) const;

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
