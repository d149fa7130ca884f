/*
 * Hashes bytes to lower-case SHA-256 hex with OpenSSL's one-shot EVP_Digest, and owns a temporary
 * folder whose "sh" script a test writes through install and the destructor deletes.
 */
#include "support/update_support.h"

#include "base/hex.h"

#include <openssl/evp.h>

namespace fs = std::filesystem;

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length), hex);
    return hex;
}

StandInShell::StandInShell() : m_folder(make_temp_dir("quillmark-sh")) { }

StandInShell::~StandInShell()
{
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

void StandInShell::install(std::string_view script)
{
    write_file(m_folder / "sh", script);
    // The script has to be executable to be started; owner_all gives the owner read, write and
    // execute.
    fs::permissions(m_folder / "sh", fs::perms::owner_all);
}
