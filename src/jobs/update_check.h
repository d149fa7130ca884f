#pragma once

#include "base/one_shot.h"
#include "jobs/http.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The release feed's description of the newest version, read strictly: every key is required, a key
// given twice fails, unknown keys are skipped, and each record may also be an array in field order. A
// version longer than 64 characters fails too.
struct Package {
    std::string url;
    std::string sha256;
};

struct Platforms {
    Package windows; // must be present and well formed, though never used here
    Package linux;
};

struct Release {
    std::string version;
    Platforms platforms;
};

// The one message of an update check.
struct UpdateCheckOutcome {
    enum Kind {
        Available, // release holds the newer version
        UpToDate,
        Failed, // message holds the text for the status line
    };
    Kind kind { Failed };
    Release release;
    std::string message;
};

using VersionParts = std::vector<std::uint32_t>;

// The built-in feed address, trust and the check's 8-second time-out.
HttpEndpoint update_feed_endpoint();

// Starts a check on a detached thread; its outcome arrives on the returned channel.
OneShotReceiver<UpdateCheckOutcome> start_update_check(const HttpEndpoint& feed = update_feed_endpoint());
// The thread body: fetches "/releases/stable.json" from the feed and sends one outcome.
void check_for_updates(OneShotSender<UpdateCheckOutcome> sender, const HttpEndpoint& feed = update_feed_endpoint());

// Reads the feed document; the error is a short description of why it is not a release.
std::expected<Release, std::string> read_release(std::string_view document);

// Splits at "."; a piece that is empty, not a number or above 32 bits counts as 0.
VersionParts parse_version_parts(std::string_view text);
// Compares number by number, a missing number counting as 0.
bool is_newer_version(std::string_view candidate, std::string_view current);

// Whether the feed's version may be offered and become part of a file name: 1 to 64 of [0-9A-Za-z._+-], not "."
// or "..". A newer version that is not is never offered, so its text reaches neither the window nor the disk.
bool is_safe_version_name(std::string_view version);
