#include "jobs/update_install.h"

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
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds download_timeout { 90 };
// Far above any installer we ship, and low enough that a broken server cannot exhaust memory.
constexpr std::size_t package_body_limit = std::size_t(512) << 20;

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
    if (mkdir(folder.c_str(), 0700) == 0)
        return {};
    int saved = errno;
    struct stat info { };
    if (saved == EEXIST && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return {};
    return std::unexpected(system_error_text(saved == EEXIST ? ENOTDIR : saved));
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Writes to a fresh owner-only file beside the target, then renames it into place, so the target
// never holds a partial package and a planted link is never followed.
std::expected<void, std::string> save_package(const fs::path& target, std::string_view bytes)
{
    std::random_device random;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = target.parent_path() / format_text(".{}.{}", target.filename().string(), random());
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(system_error_text(errno));
    }
    if (fd < 0)
        return std::unexpected(system_error_text(EEXIST));
    auto written = write_all(fd, bytes);
    if (written && fsync(fd) != 0)
        written = std::unexpected(system_error_text(errno));
    if (close(fd) != 0 && written)
        written = std::unexpected(system_error_text(errno));
    if (written && rename(temporary.c_str(), target.c_str()) != 0)
        written = std::unexpected(system_error_text(errno));
    if (!written)
        unlink(temporary.c_str());
    return written;
}

}

HttpEndpoint update_download_endpoint()
{
    return { QUILLMARK_DOWNLOAD_PREFIX, {}, download_timeout };
}

bool is_safe_version_name(std::string_view version)
{
    if (version.empty() || version.size() > 64 || version == "." || version == "..")
        return false;
    for (char c : version) {
        bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_'
            || c == '+' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::expected<void, std::string> install_update(const Release& release, const HttpEndpoint& source)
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

    if (sha256_hex(reply->body) != ascii_lower(package.sha256))
        return std::unexpected(std::string("Update verification failed. Nothing was installed."));

    auto data = data_folder();
    if (!data)
        return std::unexpected(data.error());
    fs::path folder = *data / "updates";
    if (auto created = create_updates_folder(folder); !created)
        return std::unexpected(created.error());

    if (!is_safe_version_name(release.version))
        return std::unexpected(std::string("Could not save the verified update: the version is not a usable file name"));
    fs::path saved = folder / format_text("quillmark-{}.run", release.version);
    if (auto written = save_package(saved, reply->body); !written)
        return std::unexpected(format_text("Could not save the verified update: {}", written.error()));

    if (auto started = start_command({ "sh", saved.string(), "--", "--quiet", "--update" }, ChildInput::Inherit); !started)
        return std::unexpected(format_text("Could not start the verified update: {}", started.error()));
    return {};
}
