/*
 * Downloads the release's Linux package, checks its digest, stores it in the data folder and
 * starts it with a shell, all on the caller's thread. The steps run in a fixed order: the address
 * prefix is checked before any network use, and the digest is checked before anything is written.
 * The version is checked before it becomes part of a file name. A second digest is taken through
 * the open descriptor before the file is put in place, and the shell then reads that same
 * descriptor. Any failure returns early with status-line text.
 */
#include "jobs/update_install.h"

#include "base/files.h"
#include "base/hex.h"
#include "base/process.h"
#include "base/text.h"
#include "build_config.h"
#include "db/data_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Used only as the time-out of update_download_endpoint.
constexpr std::chrono::seconds download_timeout { 90 };
// Far above any installer we ship, and low enough that a broken server cannot exhaust memory.
constexpr std::size_t package_body_limit = std::size_t(512) << 20;
// Both digest checks use this same text, so the status line does not tell the download mismatch
// from the read-back mismatch.
constexpr std::string_view verification_failed = "Update verification failed. Nothing was installed.";

// One-shot SHA-256 over the whole body through OpenSSL's EVP interface; returns an empty result if
// the digest call fails.
std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    std::string hex;
    hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length), hex);
    return hex;
}

// Changes only A to Z, independent of locale, so that a feed digest written in capitals still
// compares equal; all other bytes pass unchanged.
std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

std::string system_error_text(int error)
{
    return std::strerror(error);
}

// The updates folder, owner-only when we create it; an existing folder is used as it is.
std::expected<void, std::string> create_updates_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (error)
        return std::unexpected(error.message());
    // mkdir's mode is still narrowed by the umask, so a folder created here never has more than
    // owner access.
    if (mkdir(folder.c_str(), 0700) == 0)
        return {};
    // errno is saved first because stat below may overwrite it.
    int saved = errno;
    struct stat info { };
    if (saved == EEXIST && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return {};
    // A name that exists but is not a directory is reported as ENOTDIR rather than EEXIST.
    return std::unexpected(system_error_text(saved == EEXIST ? ENOTDIR : saved));
}

// A new owner-only file beside the target holding the bytes, not yet in place.
std::expected<ReplacementFile, std::error_code> save_package(const fs::path& target, std::string_view bytes)
{
    auto file = ReplacementFile::create(target, 0600);
    // A failed create is returned as it is, with its error.
    if (!file)
        return file;
    if (auto written = file->write_all(bytes); !written)
        return std::unexpected(written.error());
    return file;
}

// Everything the descriptor holds, read from its start.
std::expected<std::string, std::error_code> bytes_of(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (off_t offset = 0;;) {
        // pread at an explicit offset, so the position the earlier write left on the descriptor
        // does not matter; EINTR retries the same offset, and a zero count ends the read.
        ssize_t count = pread(fd, buffer, sizeof buffer, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::unexpected(std::error_code(errno, std::system_category()));
        if (count == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
}

}

HttpEndpoint update_download_endpoint()
{
    // The address comes from the build configuration, the second member is left default, and the
    // time-out is 90 seconds.
    return { QUILLMARK_DOWNLOAD_PREFIX, {}, download_timeout };
}

std::expected<void, std::string> install_update(const Release& release, const HttpEndpoint& source, const UpdateStart& start)
{
    const Package& package = release.platforms.linux;
    // Nothing touches the network before the address is known to be ours.
    if (package.url.size() < source.address.size() || package.url.compare(0, source.address.size(), source.address) != 0)
        return std::unexpected(std::string("Update source was rejected."));

    HttpRequest request;
    request.url = package.url;
    request.ca_file = source.ca_file;
    request.timeout = source.timeout;
    request.body_limit = package_body_limit;
    request.wants_body = unless_refused;
    auto reply = http_fetch(request);
    if (!reply)
        return std::unexpected(reply.error());
    if (auto failure = reply_failure(*reply, unless_refused,
            { "Could not download the update: {}", "Could not download the update: the server answered {}",
                "Could not read the update: {}" }))
        return std::unexpected(std::move(*failure));

    // The feed's digest is lowercased once and used for both comparisons below.
    const std::string published = ascii_lower(package.sha256);
    // The body is checked while it is only in memory, so a mismatching download never reaches the
    // disk.
    if (sha256_hex(reply->body) != published)
        return std::unexpected(std::string(verification_failed));

    auto data = data_folder();
    if (!data)
        return std::unexpected(data.error());
    fs::path folder = *data / "updates";
    if (auto created = create_updates_folder(folder); !created)
        return std::unexpected(created.error());

    // Checked before the version text is placed in the path; for example, version "1.2.3" gives
    // updates/quillmark-1.2.3.run.
    if (!is_safe_version_name(release.version))
        return std::unexpected(std::string("Could not save the verified update: the version is not a usable file name"));
    fs::path saved = folder / format_text("quillmark-{}.run", release.version);
    auto file = save_package(saved, reply->body);
    if (!file)
        return std::unexpected(format_text("Could not save the verified update: {}", file.error().message()));
    // What starts is what this descriptor reads, checked again here: a file put at the path after this point is
    // never the one that runs.
    auto kept = bytes_of(file->descriptor());
    if (!kept)
        return std::unexpected(format_text("Could not save the verified update: {}", kept.error().message()));
    if (sha256_hex(*kept) != published)
        return std::unexpected(std::string(verification_failed));
    // The file is moved to its final name only after both digest checks have passed.
    if (auto placed = file->put_in_place(); !placed)
        return std::unexpected(format_text("Could not save the verified update: {}", placed.error().message()));

    // The hook sees the final path after the last check and before the start, which is where a
    // test can replace the file at the path.
    if (start.after_check)
        start.after_check(saved);
    const int fd = file->descriptor();
    auto started
        = start_command({ start.shell, format_text("/dev/fd/{}", fd), "--", "--quiet", "--update" }, ChildInput::Inherit, fd);
    if (!started)
        return std::unexpected(format_text("Could not start the verified update: {}", started.error()));
    return {};
}
