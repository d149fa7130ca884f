/*
 * Tests the update check: splitting version text into numbers, comparing versions, reading a
 * release document, and the full check against a local HTTPS server. The fixture installs one
 * route at the feed path, starts the check and waits for it. check_now expects the wait to end
 * Ready and otherwise returns a default outcome, so a broken wait shows as a failure rather than a
 * crash. The outcome cases imply a running version at least 0.6.6 and below 0.6.10. The server
 * records every request, so tests can assert exactly what was sent, or that nothing was.
 */
#include "base/text.h"
#include "jobs/update_check.h"
#include "support/https_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

using Route = LocalHttpsServer::Route;
// The only route any fixture check installs; the request assertions expect this path in the GET
// line.
constexpr const char* feed_path = "/releases/stable.json";

// Builds a complete release with both platforms and fixed URLs and digests. The version is spliced
// into the JSON text unescaped, so callers pass only text that needs no escaping; the
// control-character cases build their document with nlohmann::json instead.
std::string feed(std::string_view version)
{
    return format_text(R"({"version":"{}","platforms":{"windows":{"url":"https://w/x.exe","sha256":"aa"},)"
                       R"("linux":{"url":"https://l/x.run","sha256":"bb"}}})",
        version);
}

class UpdateCheck : public testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs, so no case talks to a server that
    // failed to start.
    void SetUp() override { ASSERT_TRUE(server.ok()); }

    // Passing the server's CA file lets the client verify the local certificate; the timeout
    // defaults to 5 s unless a stall case narrows it.
    HttpEndpoint endpoint(std::chrono::milliseconds timeout = 5s) const
    {
        return { server.base(), server.ca_file().string(), timeout };
    }

    // set_routes replaces the whole table on every call, so a reply from an earlier loop case
    // never answers a later one.
    UpdateCheckOutcome check(const Route& reply, std::chrono::milliseconds timeout = 5s)
    {
        server.set_routes({ { feed_path, reply } });
        return check_now(endpoint(timeout));
    }

    // Static, so tests that need an unusual endpoint (another CA, another host, plain http) can
    // call it without the fixture's endpoint().
    static UpdateCheckOutcome check_now(const HttpEndpoint& feed)
    {
        auto taken = start_update_check(feed).wait();
        EXPECT_EQ(taken.state, TakeState::Ready);
        return taken.value.value_or(UpdateCheckOutcome {});
    }

    LocalHttpsServer server;
};

}

// Each dot-separated piece becomes an unsigned number made from its leading digits. Trailing junk
// is dropped ("0-beta" gives 0), and a piece that does not start with a digit counts as 0 ("v0",
// "x", "+1", "-2", " 3"). An empty piece is 0, so "1..2." gives 1,0,2,0, and empty text gives one
// 0. Overflow yields 0: 4294967295 is kept, 4294967296 is not.
TEST(ParseVersionParts, SplitsAtDotsAndCountsUnreadablePiecesAsZero)
{
    struct Case {
        const char* text;
        VersionParts parts;
    };
    const Case cases[] = {
        { "0.6.6", { 0, 6, 6 } },
        { "", { 0 } },
        { "1", { 1 } },
        { "1.x.3", { 1, 0, 3 } },
        { "v0.7.0", { 0, 7, 0 } },
        { "1.0.0-beta", { 1, 0, 0 } },
        { "1..2.", { 1, 0, 2, 0 } },
        { "4294967295.4294967296", { 4294967295u, 0 } },
        { "+1.-2. 3", { 0, 0, 0 } },
        { "007", { 7 } },
    };
    // The text is quoted in the failure message so the empty case is visible.
    for (const Case& c : cases)
        EXPECT_EQ(parse_version_parts(c.text), c.parts) << '"' << c.text << '"';
}

// Parts are compared left to right, and the shorter list is padded with zeros. For example, "0.6"
// becomes 0,6,0 against 0,6,6 and is older, while "0.6.10" wins because 10 > 6 as numbers.
TEST(IsNewerVersion, ComparesNumberByNumber)
{
    struct Case {
        const char* feed;
        bool newer;
        const char* why;
    };
    const Case cases[] = {
        { "0.6.6", false, "the same version" },
        { "0.6.7", true, "a later patch" },
        { "0.7", true, "a missing number counts as 0" },
        { "1", true, "a later major version" },
        { "0.6.6.1", true, "a fourth number" },
        { "0.6.5", false, "an earlier patch" },
        { "0.6", false, "0.6.0 is older" },
        { "0.6.6.0", false, "a trailing 0 changes nothing" },
        { "0.6.10", true, "10 is a number, not text" },
        { "0.10.0", true, "10 is a number, not text" },
        { "v0.7.0", true, "v0 counts as 0" },
        { "1.0.0-beta", true, "0-beta counts as 0" },
        { "1.x.3", true, "an unreadable number counts as 0" },
        { "", false, "the empty text is 0" },
        { "4294967295", true, "numbers compare unsigned" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_newer_version(c.feed, "0.6.6"), c.newer) << '"' << c.feed << '"';
    }
    // "1.x.3" parses to 1,0,3, which equals "1.0.3", so it is not newer.
    EXPECT_FALSE(is_newer_version("1.x.3", "1.0.3"));
    // Padding makes "1.0" equal to "1.0.0", so neither is newer.
    EXPECT_FALSE(is_newer_version("1.0.0", "1.0"));
}

// The object form names each field. The array form is positional: [version, [windows, linux]].
// Each package may itself be an object or a [url, sha256] pair, and the array case mixes both.
TEST(ReadRelease, AcceptsObjectsArraysAndUnknownKeys)
{
    auto object = read_release(feed("0.7.0"));
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->version, "0.7.0");
    EXPECT_EQ(object->platforms.windows.url, "https://w/x.exe");
    EXPECT_EQ(object->platforms.windows.sha256, "aa");
    EXPECT_EQ(object->platforms.linux.url, "https://l/x.run");
    EXPECT_EQ(object->platforms.linux.sha256, "bb");

    auto array = read_release(R"(["0.8",[["https://w","w1"],{"sha256":"l1","url":"https://l"}]])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->version, "0.8");
    EXPECT_EQ(array->platforms.windows.url, "https://w");
    EXPECT_EQ(array->platforms.windows.sha256, "w1");
    EXPECT_EQ(array->platforms.linux.url, "https://l");
    EXPECT_EQ(array->platforms.linux.sha256, "l1");

    // Unknown keys at every level, whatever they hold, even repeated or nested far deeper than a release.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The unknown "notes" value is 100000 levels deep and must be skipped without failing. A
    // repeated unknown key "x" is accepted here, while repeated known keys are refused in the
    // refusal test.
    auto extra = read_release(R"({"notes":)" + deep
        + R"(,"version":"1","x":1,"x":{"y":[1,2]},"platforms":)"
          R"({"mac":null,"windows":{"url":"u","sha256":"s","size":12},"linux":{"url":"u2","sha256":"s2","sig":{"a":[]}}}})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->version, "1");
    EXPECT_EQ(extra->platforms.linux.url, "u2");
}

// The limit counts characters, not bytes: 63 digits plus "é" is 64 characters and passes, while
// one more character fails.
TEST(ReadRelease, TakesVersionsUpToSixtyFourCharacters)
{
    const std::string digits(64, '7');
    const std::string accented = std::string(63, '1') + "\u00e9"; // 64 characters in 65 bytes
    for (const std::string& version : { digits, accented }) {
        auto release = read_release(feed(version));
        ASSERT_TRUE(release) << release.error();
        EXPECT_EQ(release->version, version);
    }
    // Each case fails with the same fixed message, which never echoes the over-long version.
    for (const std::string& version : { digits + "7", accented + "1", std::string(800 * 1024, '9') }) {
        auto release = read_release(feed(version));
        ASSERT_FALSE(release) << version.size();
        EXPECT_EQ(release.error(), "Release \"version\" is longer than 64 characters");
    }
}

TEST(ReadRelease, RefusesWhatIsNotARelease)
{
    // Refused: empty or non-JSON text, a missing platform, a repeated known key at the top or
    // package level, wrong value types, arrays of the wrong length, text after the document, and a
    // bare string.
    const char* documents[] = {
        "",
        "not json",
        R"({"version":"1","platforms":{"linux":{"url":"u","sha256":"s"}}})", // no windows
        R"({"version":"1","version":"2","platforms":{"windows":{"url":"u","sha256":"s"},"linux":{"url":"u","sha256":"s"}}})",
        R"({"version":"1","platforms":{"windows":{"url":"u","url":"v","sha256":"s"},"linux":{"url":"u","sha256":"s"}}})",
        R"({"version":1,"platforms":{"windows":{"url":"u","sha256":"s"},"linux":{"url":"u","sha256":"s"}}})",
        R"({"version":"1","platforms":{"windows":{"url":"u","sha256":7},"linux":{"url":"u","sha256":"s"}}})",
        R"({"version":"1","platforms":{"windows":["u"],"linux":{"url":"u","sha256":"s"}}})", // short array
        R"(["1",[["u","s"],["u","s"]],"extra"])", // long array
        R"({"version":"1","platforms":{"windows":{"url":["u"],"sha256":"s"},"linux":{"url":"u","sha256":"s"}}})",
        R"({"version":"1","platforms":{"windows":{"url":"u","sha256":"s"},"linux":{"url":"u","sha256":"s"}}} trailing)",
        R"("1")",
    };
    for (const char* document : documents)
        EXPECT_FALSE(read_release(document)) << document;
}

TEST_F(UpdateCheck, TellsNewerEqualAndOlderVersionsApart)
{
    auto newer = check(route(200, feed("0.6.10")));
    ASSERT_EQ(newer.kind, UpdateCheckOutcome::Available) << newer.message;
    EXPECT_EQ(newer.release.version, "0.6.10");
    EXPECT_EQ(newer.release.platforms.linux.url, "https://l/x.run");
    EXPECT_EQ(newer.release.platforms.linux.sha256, "bb");

    for (const char* version : { "0.6.6", "0.6.5", "", "0.6.6.0" }) {
        auto outcome = check(route(200, feed(version)));
        EXPECT_EQ(outcome.kind, UpdateCheckOutcome::UpToDate) << '"' << version << "\" " << outcome.message;
    }

    // The array form is accepted on the network path too.
    auto array = check(route(200, R"(["1",[["https://w","w"],["https://l","l"]]])"));
    ASSERT_EQ(array.kind, UpdateCheckOutcome::Available) << array.message;
    EXPECT_EQ(array.release.platforms.linux.url, "https://l");

    // One plain GET of the feed's path, with nothing of ours added.
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // Comparing the whole first request pins the header set exactly, so any added header fails
    // here.
    EXPECT_EQ(requests[0],
        format_text("GET /releases/stable.json HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */*\r\n\r\n", server.port()));
}

// A newer version that could not be a file name is not offered, so none of its text reaches the window. One that
// is not newer is simply not newer.
TEST_F(UpdateCheck, ANewerVersionThatIsNoFileNameIsNotOffered)
{
    struct Case {
        std::string version;
        UpdateCheckOutcome::Kind kind;
    };
    // Only newer versions are checked as names. "0.6.6\n" parses to 0.6.6 because the trailing
    // newline is dropped, so it reports UpToDate before any name check. "1.0.0-rc.1+build_5" uses
    // only accepted characters and is offered.
    const Case cases[] = {
        { "0.7.0\nInstall now", UpdateCheckOutcome::Failed },
        { "0.7.0\x1b[2J\a", UpdateCheckOutcome::Failed },
        { "0.7.0\u202e", UpdateCheckOutcome::Failed },
        { std::string("0.7.0") + '\0' + "hidden", UpdateCheckOutcome::Failed },
        { "0.8.0 beta", UpdateCheckOutcome::Failed },
        { "1.0/../../x", UpdateCheckOutcome::Failed },
        { "0.6.6\n", UpdateCheckOutcome::UpToDate },
        { "1.0.0-rc.1+build_5", UpdateCheckOutcome::Available },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Built with nlohmann::json so that newline, escape, NUL and the bidi mark reach the
        // client as JSON escapes inside a valid document.
        nlohmann::json package = { { "url", "https://l/x.run" }, { "sha256", "bb" } };
        nlohmann::json document = { { "version", c.version }, { "platforms", { { "windows", package }, { "linux", package } } } };
        auto outcome = check(route(200, document.dump()));
        EXPECT_EQ(outcome.kind, c.kind) << outcome.message;
        // The failure message is fixed and the release is left empty, so no part of the rejected
        // version is carried out.
        if (c.kind == UpdateCheckOutcome::Failed) {
            EXPECT_EQ(outcome.message, "Could not check for updates: the release feed names an unusable version");
            EXPECT_EQ(outcome.release.version, "");
        }
    }
}

TEST_F(UpdateCheck, ReportsUnreadableFeedsAndRefusedStatuses)
{
    struct Case {
        Route reply;
        const char* message;
    };
    // Every decode failure collapses into one message. A non-200 status is reported with its code
    // and reason; 599 has no reason phrase, so it reads "<unknown status code>".
    const Case cases[] = {
        { route(200,
              R"({"version":"9","version":"9","platforms":{"windows":{"url":"u","sha256":"s"},"linux":{"url":"u","sha256":"s"}}})"),
            "Update information was unreadable: error decoding the reply body" },
        { route(200, R"({"version":"9","platforms":{"linux":{"url":"u","sha256":"s"}}})"),
            "Update information was unreadable: error decoding the reply body" },
        { route(200, "<html>garbage"), "Update information was unreadable: error decoding the reply body" },
        // A version of 800 KB is no version; it must not reach the status line.
        { route(200, feed(std::string(800 * 1024, '9'))), "Update information was unreadable: error decoding the reply body" },
        { route(404, feed("9")), "Update service returned 404 Not Found." },
        { route(599, feed("9")), "Update service returned 599 <unknown status code>." },
        { route(500), "Update service returned 500 Internal Server Error." },
        // Redirects are not followed: the address that was checked is the only one fetched.
        { route(302, "", "normal", { "Location: /elsewhere.json" }), "Update service returned 302 Found." },
    };
    for (const Case& c : cases) {
        auto outcome = check(c.reply);
        EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Failed);
        EXPECT_EQ(outcome.message, c.message);
    }
    // Every recorded request names the feed path, which shows the 302's Location was never
    // fetched.
    for (const std::string& request : server.requests())
        EXPECT_TRUE(request.starts_with("GET /releases/stable.json ")) << request;
}

TEST_F(UpdateCheck, StallsAndFloodsFailWithinTheTimeOut)
{
    struct Case {
        const char* mode;
        const char* prefix;
    };
    // A stall before headers fails at the connection stage; stalls, dripping and endless bodies
    // fail while reading. The two stages carry different prefixes.
    const Case cases[] = {
        { "stall_head", "Could not check for updates: " },
        { "stall_body", "Update information was unreadable: " },
        { "drip", "Update information was unreadable: " },
        { "endless", "Update information was unreadable: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto started = std::chrono::steady_clock::now();
        // stall_timeout becomes the endpoint's timeout, and each mode must end within it plus
        // stall_margin.
        auto outcome = check(route(200, feed("9"), c.mode), stall_timeout);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Failed);
        EXPECT_TRUE(outcome.message.starts_with(c.prefix)) << outcome.message;
        // Requires text after the prefix, so the client's own error description must be passed
        // through.
        EXPECT_GT(outcome.message.size(), std::string_view(c.prefix).size()) << "the client's description is missing";
        EXPECT_LT(took, stall_timeout + stall_margin);
    }
}

TEST_F(UpdateCheck, RefusesServersItCannotVerifyOrReach)
{
    // Set once, because these cases call check_now with their own endpoints instead of check().
    server.set_routes({ { feed_path, route(200, feed("9")) } });
    // A certificate from a CA we do not trust, and the system's roots, which know nothing of the server.
    for (std::string ca : { server.other_ca_file().string(), std::string() }) {
        auto outcome = check_now({ server.base(), ca, 5s });
        EXPECT_EQ(outcome.kind, UpdateCheckOutcome::Failed);
        EXPECT_TRUE(outcome.message.starts_with("Could not check for updates: ")) << outcome.message;
    }
    // The host name is checked too: the certificate names 127.0.0.1, not this address.
    auto wrong_name = check_now({ format_text("https://127.0.0.2:{}", server.port()), server.ca_file().string(), 5s });
    EXPECT_EQ(wrong_name.kind, UpdateCheckOutcome::Failed);
    EXPECT_TRUE(wrong_name.message.starts_with("Could not check for updates: ")) << wrong_name.message;
    // No request was recorded, so each refusal happened before any HTTP request reached the
    // server.
    EXPECT_TRUE(server.requests().empty());

    // Plain HTTP is never spoken, even when the feed address asks for it.
    auto plain = check_now({ format_text("http://127.0.0.1:{}", server.port()), server.ca_file().string(), 5s });
    EXPECT_TRUE(plain.message.starts_with("Could not check for updates: ")) << plain.message;
    EXPECT_TRUE(server.requests().empty());
}

// The empty CA file means the system roots, as the refusal cases above show. The address has no
// trailing slash, so it is a feed URL rather than a prefix.
TEST(UpdateFeedEndpoint, IsTheProductsHttpsFeedWithAnEightSecondTimeOut)
{
    HttpEndpoint feed = update_feed_endpoint();
    EXPECT_TRUE(feed.address.starts_with("https://")) << feed.address;
    EXPECT_FALSE(feed.address.ends_with("/"));
    EXPECT_TRUE(feed.ca_file.empty());
    EXPECT_EQ(feed.timeout, 8s);
}
