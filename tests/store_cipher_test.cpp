/*
 * Tests the store's field encryption, its keyed lookup hash, the hex decoder both rely on, the
 * memory that holds the keys, and how writes behave when encryption fails. Two helpers redo the
 * cryptography directly with OpenSSL from the key file beside the database, so the stored format
 * is checked against an independent reading and not only against the store's own decrypt. Each
 * CipherTest case runs against a store from the StorePointerTest fixture. Opening a second store
 * under a fresh ScopedHome gives another key, which the tests use to show that one key cannot read
 * or match the other's data.
 */
#include "base/hex.h"
#include "base/unicode.h"
#include "db/chunk_writes.h"
#include "db/field_cipher.h"
#include "db/meetings.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/store.h"
#include "db/store_state.h"
#include "support/store_fixture.h"
#include "support/store_support.h"
#include "support/support.h"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>
#include <set>
#include <sys/prctl.h>

namespace fs = std::filesystem;

namespace {

class CipherTest : public StorePointerTest { };

// AES-256-GCM opened by hand with the key from the key file: nonce first, tag last, no associated data.
std::optional<std::string> open_by_hand(const std::string& key, const std::string& hex)
{
    std::string bytes = hex_decode(hex);
    // 28 bytes is the 12-byte nonce plus the 16-byte tag, so the 33 bytes sealed from "hello"
    // leave cipher_size 5; anything shorter cannot hold even an empty ciphertext.
    if (key.size() != 32 || bytes.size() < 28)
        return std::nullopt;
    auto* in = reinterpret_cast<unsigned char*>(bytes.data());
    const int cipher_size = static_cast<int>(bytes.size() - 28);
    std::string plain(static_cast<std::size_t>(cipher_size), '\0');
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    // The nonce at the start of the buffer is passed as the IV, which relies on GCM's default
    // 12-byte IV length. The tag has to be set before the final call, because that call is where
    // it is checked and a mismatch fails.
    bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), in) == 1
        && EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length, in + 12, cipher_size) == 1
        && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, in + 12 + cipher_size) == 1
        && EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    return plain;
}

// The lookup hash worked out by hand: HKDF-SHA-256 of the key file's bytes under the label "quillmark lookup
// hash" gives the lookup key, and the hash is HMAC-SHA-256 under it of the SHA-256 digest of the lower-cased text.
std::string lookup_hash_by_hand(const std::string& key, const std::string& lowered)
{
    unsigned char lookup_key[32];
    std::size_t lookup_key_size = sizeof lookup_key;
    const std::string label = "quillmark lookup hash";
    EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    // The cipher key is the HKDF input key and the label is the info, with no salt; the derived
    // key is 32 bytes.
    const bool derived = kdf && EVP_PKEY_derive_init(kdf) == 1 && EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256()) == 1
        && EVP_PKEY_CTX_set1_hkdf_key(kdf, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size())) == 1
        && EVP_PKEY_CTX_add1_hkdf_info(kdf, reinterpret_cast<const unsigned char*>(label.data()), static_cast<int>(label.size()))
            == 1
        && EVP_PKEY_derive(kdf, lookup_key, &lookup_key_size) == 1;
    EVP_PKEY_CTX_free(kdf);
    // A marker that is not hex makes the comparison with text_hash fail instead of aborting the
    // test.
    if (!derived)
        return "no lookup key";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(lowered.data()), lowered.size(), digest);
    unsigned char mac[32];
    unsigned int mac_size = 0;
    // The HMAC runs over the 32-byte digest, not over the text itself.
    HMAC(EVP_sha256(), lookup_key, sizeof lookup_key, digest, sizeof digest, mac, &mac_size);
    std::string hex;
    hex_encode(std::string_view(reinterpret_cast<const char*>(mac), mac_size), hex);
    return hex;
}

// An empty string passes, so callers check the length separately.
bool is_lower_hex(const std::string& text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string upper(std::string text)
{
    // The char is cast to unsigned char first, because passing a negative char such as a UTF-8
    // lead byte to toupper is undefined.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}

TEST_F(CipherTest, EncryptedTextIsHexOfNonceCiphertextAndTag)
{
    // An empty field stays empty both ways instead of being sealed into 28 bytes of nonce and tag.
    EXPECT_EQ(store->encrypt_field("").value(), "");
    EXPECT_EQ(store->decrypt_field(""), "");

    const std::string sealed = store->encrypt_field("hello").value();
    // "hello" is 5 bytes, so 12 + 5 + 16 = 33 bytes, which is 66 hex digits.
    EXPECT_EQ(sealed.size(), 66u);
    EXPECT_TRUE(is_lower_hex(sealed)) << sealed;
    // A second sealing of the same text differs because each one draws a new nonce.
    EXPECT_NE(store->encrypt_field("hello").value(), sealed);
    EXPECT_EQ(store->decrypt_field(sealed), "hello");
    EXPECT_EQ(open_by_hand(read_file(database_path().parent_path() / "quillmark.key"), sealed), "hello");

    const std::string sixty(60, 'w');
    // 60 bytes of text become 88 bytes, which is 176 hex digits, so the ciphertext adds no
    // padding.
    EXPECT_EQ(store->encrypt_field(sixty).value().size(), 2u * (60 + 28));
    EXPECT_EQ(store->decrypt_field(store->encrypt_field("Écrivain — café").value()), "Écrivain — café");
}

TEST_F(CipherTest, EveryEncryptionHasANonceOfItsOwn)
{
    // Many more values than one draw from the random source holds.
    std::set<std::string> nonces;
    for (int i = 0; i < 2000; ++i) {
        const std::string sealed = store->encrypt_field("same text").value();
        // The first 24 hex digits are the 12-byte nonce.
        nonces.insert(sealed.substr(0, 24));
        ASSERT_EQ(store->decrypt_field(sealed), "same text");
    }
    // All 2000 nonces must be distinct, and each sealing must still decrypt.
    EXPECT_EQ(nonces.size(), 2000u);
}

TEST_F(CipherTest, WhatDoesNotDecryptReadsAsEmpty)
{
    const std::string sealed = store->encrypt_field("Quarterly report - LibreOffice Writer").value();
    std::string tampered = sealed;
    // Digit 30 is byte 15, which lies past the 24-digit nonce and inside the ciphertext.
    tampered[30] = tampered[30] == '0' ? '1' : '0';
    std::string tampered_tag = sealed;
    // The last digit belongs to the tag.
    tampered_tag.back() = tampered_tag.back() == 'a' ? 'b' : 'a';

    // The second store opens under its own home and so has a key of its own, which the checks at
    // the end depend on.
    ScopedHome other_home;
    auto other = open_store_or_fail();
    ASSERT_TRUE(other);

    struct Case {
        std::string text;
        std::string expected;
        const char* why;
    };
    const Case cases[] = {
        { sealed, "Quarterly report - LibreOffice Writer", "as written" },
        { upper(sealed), "Quarterly report - LibreOffice Writer", "upper-case hex reads the same" },
        { sealed + "f", "Quarterly report - LibreOffice Writer", "a lone last digit is skipped" },
        { tampered, "", "one ciphertext digit changed" },
        { tampered_tag, "", "one tag digit changed" },
        { "Acme Website", "", "a plain legacy name" },
        { sealed.substr(0, 24), "", "nonce only" },
        { sealed.substr(0, 26), "", "nonce and one byte" },
        { sealed.substr(0, sealed.size() - 2), "", "cut short" },
        { "zz" + sealed, "Quarterly report - LibreOffice Writer", "a leading pair that is not hex is skipped" },
        { "z" + sealed, "", "one stray character shifts every pair" },
        { std::string(2000, 'g'), "", "no hex at all" },
        { "\xff\xfe\xc3", "", "not even UTF-8" },
    };
    // One buffer through every case: what a case leaves in it must not show in the next.
    const FieldDecrypter decrypter = store->field_decrypter();
    // The buffer starts non-empty, so every case, including each failure, must overwrite it and
    // not append to it.
    std::string buffer = "left over";
    for (const Case& c : cases) {
        // Both decrypt paths are checked: the one that returns a string and the one that fills a
        // buffer.
        EXPECT_EQ(store->decrypt_field(c.text), c.expected) << c.why;
        decrypter.decrypt(c.text, buffer);
        EXPECT_EQ(buffer, c.expected) << c.why << ", into a buffer";
    }

    EXPECT_EQ(other->decrypt_field(sealed), "") << "another key";
    // Text sealed under the other key fails the tag check here and also reads as empty.
    EXPECT_EQ(store->decrypt_field(other->encrypt_field("theirs").value()), "") << "another key";
}

TEST_F(CipherTest, InvalidUtf8ComesBackWithReplacementCharacters)
{
    struct Case {
        std::string plain;
        std::string expected;
    };
    const Case cases[] = {
        { "ok\xff", "ok\xEF\xBF\xBD" },
        { "a\xe2\x82z", "a\xEF\xBF\xBDz" }, // a cut three-byte sequence is one replacement
        { "\xc0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // an overlong form: two bad bytes
        { "caf\xc3\xa9", "café" },
    };
    const FieldDecrypter decrypter = store->field_decrypter();
    std::string buffer;
    for (const Case& c : cases) {
        const std::string sealed = store->encrypt_field(c.plain).value();
        EXPECT_EQ(store->decrypt_field(sealed), c.expected);
        decrypter.decrypt(sealed, buffer);
        EXPECT_EQ(buffer, c.expected) << "into a buffer";
    }
}

TEST(HexCoding, EncodesLowerCaseAndDecodesPairsFromEvenOffsets)
{
    // hex_encode appends to out, so the "x" already in it stays in front.
    std::string out = "x";
    hex_encode(std::string_view("\x00\x9f\xff", 3), out);
    EXPECT_EQ(out, "x009fff");

    struct Case {
        std::string text;
        std::string bytes;
        const char* why;
    };
    const Case cases[] = {
        { "", "", "empty" },
        { "00ff7A", std::string("\x00\xff\x7a", 3), "either case" },
        { "0g41", "A", "a pair that is not two hex digits is skipped" },
        { "414", "A", "a lone last digit is skipped" },
        { "4é441", "A", "a pair that would cut a character is skipped, then the next even offset" },
        { "\xc3\xa9"
          "41",
            "A", "a whole two-byte character is one skipped pair" },
        { " 41", "", "an odd shift: ' 4' and '1'" },
    };
    std::string buffer = "left over";
    for (const Case& c : cases) {
        EXPECT_EQ(hex_decode(c.text), c.bytes) << c.why;
        hex_decode(c.text, buffer);
        EXPECT_EQ(buffer, c.bytes) << c.why << ", into a buffer";
    }

    // Long texts decode many digits at a time: a stray character anywhere must be skipped with its pair alone,
    // as reading pair by pair does.
    const std::string digits = "0123456789abcdefABCDEF9a8b7c6d5e4f3210fedcba";
    // The lengths fall on both sides of 32 and 64, so a stray character lands in many positions
    // relative to any block of digits decoded at once.
    for (std::size_t length : { 31u, 32u, 33u, 64u, 71u, 96u }) {
        std::string clean;
        while (clean.size() < length)
            clean += digits;
        clean.resize(length);
        for (std::size_t stray = 0; stray <= length; ++stray) {
            for (const char* with : { "g", "\xc3\xa9", "/", "`", "G", ":", "@" }) {
                std::string text = clean;
                // When stray equals length, nothing is replaced, so each length is also tested
                // clean. The two-byte é also moves every later digit to the opposite parity.
                if (stray < length)
                    text.replace(stray, 1, with);
                std::string expected;
                std::size_t at = 0;
                // The pair-by-pair decoder, which advances at past each pair it reads or skips,
                // serves as the reference for the bulk path.
                while (auto byte = next_hex_byte(text, at))
                    expected += static_cast<char>(*byte);
                hex_decode(text, buffer);
                ASSERT_EQ(buffer, expected) << "length " << length << ", '" << with << "' at " << stray;
            }
        }
    }

    std::size_t position = 0;
    EXPECT_EQ(next_hex_byte("zz4142", position), 0x41);
    // After skipping "zz", position stops just past the "41" pair it returned.
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(next_hex_byte("zz4142", position), 0x42);
    EXPECT_EQ(next_hex_byte("zz4142", position), std::nullopt);
}

TEST_F(CipherTest, TextHashIsKeyedAndTakesTheLowerCasedText)
{
    const std::string key = read_file(database_path().parent_path() / "quillmark.key");
    struct Case {
        std::string text;
        std::string same_as;
        const char* why;
    };
    const Case cases[] = {
        { "ACME", "acme", "ASCII case" },
        { "ÉCOLE", "école", "accented capitals" },
        { "/USR/BIN/Firefox", "/usr/bin/firefox", "a program path" },
        { "ΟΔΟΣ", "οδος", "Greek, final sigma" },
        { "İstanbul", "i\xcc\x87stanbul", "full mapping: dotted capital I becomes two characters" },
        { "", "", "the empty text" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store->text_hash(c.text), store->text_hash(c.same_as)) << c.why;
        EXPECT_EQ(lower_text(c.text), c.same_as) << c.why;
        // Each hash must equal the by-hand derivation applied to the lowered text, which ties
        // text_hash to lower_text.
        EXPECT_EQ(store->text_hash(c.text), lookup_hash_by_hand(key, c.same_as)) << c.why;
    }
    // Not the unkeyed digest a word list can be checked against.
    EXPECT_NE(store->text_hash("ABC"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Whitespace is not trimmed, so a trailing space changes the hash.
    EXPECT_NE(store->text_hash("Acme"), store->text_hash("Acme "));
    const std::string hash = store->text_hash("Écrivain");
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_TRUE(is_lower_hex(hash));

    // The same key gives the same hash on every open, which every lookup needs; another key another hash.
    auto again = open_store_or_fail();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text_hash("Écrivain"), hash);
    ScopedHome other_home;
    auto other = open_store_or_fail();
    ASSERT_TRUE(other);
    EXPECT_NE(other->text_hash("Écrivain"), hash);
}

TEST_F(CipherTest, TheKeysLiveInPagesLeftOutOfCoreDumps)
{
    const StoreState& state = state_of(*store);
    const std::string key = read_file(database_path().parent_path() / "quillmark.key");
    // The cipher key in memory is exactly the 32 bytes of the key file.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(state.cipher_key()), 32), key);
    EXPECT_TRUE(left_out_of_core_dumps(state.cipher_key()));
    EXPECT_TRUE(left_out_of_core_dumps(state.lookup_key()));
    // The lookup key is derived, so it must differ from the cipher key.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(state.lookup_key()), 32), key) << "never the cipher key itself";

    // The saved API key is decrypted into such pages as well.
    ASSERT_TRUE(store->set_secret_setting("brief_openai_key", std::string(60, 'k')));
    const SecretString api_key = store->secret_setting("brief_openai_key");
    ASSERT_EQ(std::string_view(api_key), std::string(60, 'k'));
    EXPECT_TRUE(left_out_of_core_dumps(api_key.data()));
    // Even an empty secret string already sits in excluded pages, so growing it later never puts
    // the secret in ordinary memory.
    EXPECT_TRUE(left_out_of_core_dumps(make_secret_string().data())) << "even while short";
    // The rest of the process is dumped and can be debugged as before.
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), 1);
    // Neither the std::string object nor its heap buffer is excluded, which shows the check can
    // tell the two kinds of memory apart.
    EXPECT_FALSE(left_out_of_core_dumps(&key));
    EXPECT_FALSE(left_out_of_core_dumps(key.data()));
}

TEST_F(CipherTest, AWriteThatCannotEncryptFailsAndStoresNothing)
{
    // The lambda is invoked on the spot, so the project exists before the encryptor is removed.
    const std::int64_t project = [&] {
        EXPECT_TRUE(create_project(*store, "Acme"));
        return query_int(*store, "SELECT id FROM project");
    }();
    const std::int64_t chunk = insert_captured_chunk(*store, 100, 200, "/usr/bin/vim", "Vim", "notes", "activity").value_or(0);
    ASSERT_NE(chunk, 0);
    // Besides row counts, the chunk spans are compared, so a split that moved a boundary without
    // adding a row would still show.
    auto counts = [&] {
        return query_text(*store,
            "SELECT (SELECT COUNT(*) FROM project) || ' ' || (SELECT COUNT(*) FROM task) || ' ' || (SELECT COUNT(*) FROM chunk)"
            " || ' ' || (SELECT COUNT(*) FROM app_rule) || ' ' || (SELECT COUNT(*) FROM cal_event)"
            " || ' ' || (SELECT COUNT(*) FROM setting WHERE key='brief_openai_key')"
            " || ' ' || (SELECT group_concat(start_ts || '-' || end_ts) FROM chunk)");
    };
    const std::string before = counts();
    // What a cipher that fails looks like to the store.
    state_of(*store).encrypt.reset();

    struct Case {
        const char* what;
        std::function<std::expected<void, std::string>()> write;
    };
    // insert_captured_chunk returns no error text, so its result is turned into the same error the
    // other writes give.
    auto failed = [](bool ok) -> std::expected<void, std::string> {
        if (ok)
            return {};
        return std::unexpected(std::string("encryption failed"));
    };
    const Case cases[] = {
        { "project", [&] { return create_project(*store, "Globex"); } },
        { "task", [&] { return add_task(*store, project, "Design"); } },
        { "privacy rule", [&] { return set_app_level(*store, "/usr/bin/xterm", "XTerm", PrivacyLevel::AppOnly); } },
        { "meeting",
            [&]() -> std::expected<void, std::string> {
                auto stored = store_meeting(*store, 100, 200, "Weekly", "uid-1");
                // The stored value is dropped and only success or the error is kept, matching the
                // case's signature.
                return stored ? std::expected<void, std::string>() : std::unexpected(stored.error());
            } },
        { "secret setting", [&] { return store->set_secret_setting("brief_openai_key", "sk-test"); } },
        { "hand entry", [&] { return add_manual_entry(*store, 300, 400, "call", project, std::nullopt); } },
        { "split",
            [&]() -> std::expected<void, std::string> {
                auto split = split_chunk(*store, chunk, 150);
                return split ? std::expected<void, std::string>() : std::unexpected(split.error());
            } },
        { "captured chunk",
            [&] { return failed(insert_captured_chunk(*store, 500, 501, "/usr/bin/vim", "Vim", "x", "activity").has_value()); } },
    };
    for (const Case& c : cases) {
        auto written = c.write();
        // Every write must fail with exactly this message and leave every count and span as
        // before, so a write that fails to encrypt stores nothing.
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error(), "encryption failed") << c.what;
        EXPECT_EQ(counts(), before) << c.what;
    }
}
