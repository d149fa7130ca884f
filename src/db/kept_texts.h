#pragma once

#include "db/store.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class Store;

// How many chunks' decrypted texts are kept at most, so that browsing many busy days does not grow
// without end.
inline constexpr std::size_t most_kept_texts = 200'000;

// A check on a chunk's stored app and title ciphertexts: texts kept decrypted are used again only while
// it still matches, and every encryption draws a new nonce, so a rewritten text never matches.
std::uint64_t ciphertext_seal(std::string_view app_cipher, std::string_view title_cipher);

// Drops every decrypted text kept between calls (listings and search); erasing calls it.
void forget_decrypted_texts(Store& store);
