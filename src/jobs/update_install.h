#pragma once

#include "jobs/http.h"
#include "jobs/update_check.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

// The built-in download prefix (the product site: "https://", its host, "/"), trust and the
// download's 90-second time-out.
HttpEndpoint update_download_endpoint();

// How a verified package starts: the shell, by its absolute path, and for tests a step between the last check
// and the start, given the saved file's path.
struct UpdateStart {
    std::string shell { "/bin/sh" };
    std::function<void(const std::filesystem::path&)> after_check;
};

// Downloads the release's Linux package from an address under the prefix, checks its SHA-256 against the feed's,
// saves it owner-only as updates/quillmark-<version>.run in the data folder and starts it with the shell. The file
// is written new (never through a link), and its digest is checked again through the descriptor the shell then
// reads it from (/dev/fd/N), so the bytes that run are the bytes that were checked, whatever is put at the path
// meanwhile. Runs on the caller's thread. The error is the text for the status line.
std::expected<void, std::string> install_update(
    const Release& release, const HttpEndpoint& source = update_download_endpoint(), const UpdateStart& start = {});
