#pragma once

#include "jobs/http.h"
#include "jobs/update_check.h"

#include <expected>
#include <string>

// The built-in download prefix (the product site: "https://", its host, "/"), trust and the
// download's 90-second time-out.
HttpEndpoint update_download_endpoint();

// Downloads the release's Linux package from an address under the prefix, checks its SHA-256 against
// the feed's, saves it owner-only as updates/quillmark-<version>.run in the data folder and starts it
// with sh. Runs on the caller's thread. The error is the text for the status line.
std::expected<void, std::string> install_update(const Release& release, const HttpEndpoint& source = update_download_endpoint());

// Whether the feed's version may become part of a file name.
bool is_safe_version_name(std::string_view version);
