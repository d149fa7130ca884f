/*
 * Asks the release feed for the stable release and reports whether a newer, usable version exists.
 * run_check fetches the feed document with a size cap and a body read only for 2xx, FeedReader
 * parses it with SAX into a shallow FeedNode tree, and read_release validates that tree field by
 * field through record_fields, text_field and read_package. The version is then compared
 * numerically with the built-in one and checked for safe characters before the outcome is
 * Available. start_update_check runs check_for_updates on a detached thread, which sends exactly
 * one outcome over the one-shot channel.
 */
#include "jobs/update_check.h"

#include "base/detached_thread.h"

#include "base/text.h"
#include "base/unicode.h"
#include "build_config.h"

#include <charconv>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

namespace {

constexpr std::chrono::seconds check_timeout { 8 };
// The feed is one small document; anything near this size is not one.
constexpr std::size_t feed_body_limit = 1 << 20;
// A version is a few numbers; a longer text would be offered whole on the status line.
constexpr std::size_t longest_version = 64;

// The document as far as a release can reach into it (a release, its platforms, a package, a package's
// texts). Deeper values are never kept, and an object keeps every key it was given, repeats included,
// so a doubled key can be told apart.
struct FeedNode {
    // Other stands for null, booleans, numbers, binary values and any container cut off by depth.
    enum Kind { Text, Object, Array, Other };
    Kind kind { Other };
    std::string text;
    std::vector<std::string> keys; // an object's keys in document order, beside values
    std::vector<FeedNode> values; // an object's values or an array's items
};

// Containers open at levels 0 to 2 (release, platforms, package) and scalars are kept up to level
// 3 (a package's texts); a container at level 3 becomes one Other node.
constexpr std::size_t kept_depth = 3;

class FeedReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    FeedNode root;

    bool null() override { return add(FeedNode::Other); }
    bool boolean(bool) override { return add(FeedNode::Other); }
    bool number_integer(number_integer_t) override { return add(FeedNode::Other); }
    bool number_unsigned(number_unsigned_t) override { return add(FeedNode::Other); }
    bool number_float(number_float_t, const string_t&) override { return add(FeedNode::Other); }
    bool binary(binary_t&) override { return add(FeedNode::Other); }
    bool string(string_t& value) override
    {
        // Deeper strings are parsed but not stored.
        if (FeedNode* node = add_node(FeedNode::Text))
            node->text = std::move(value);
        return true;
    }
    bool start_object(std::size_t) override { return open(FeedNode::Object); }
    bool start_array(std::size_t) override { return open(FeedNode::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override
    {
        // Keys are kept only for an object that is being built, so each kept key pairs with the
        // one value or placeholder added after it.
        if (m_skipped == 0 && !m_open.empty())
            m_open.back()->keys.push_back(std::move(key));
        return true;
    }
    // Returning false makes sax_parse stop and report failure, which read_release turns into "not
    // JSON".
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool add(FeedNode::Kind kind)
    {
        add_node(kind);
        return true;
    }
    // The new value's node, or nothing when it lies deeper than a release reaches.
    FeedNode* add_node(FeedNode::Kind kind)
    {
        if (m_skipped > 0 || m_open.size() > kept_depth)
            return nullptr;
        FeedNode* node = &root;
        if (!m_open.empty()) {
            // Only the innermost open container ever gains values, so the pointers in m_open into
            // their parents' values vectors stay valid until they are popped.
            m_open.back()->values.emplace_back();
            node = &m_open.back()->values.back();
        }
        node->kind = kind;
        return node;
    }
    bool open(FeedNode::Kind kind)
    {
        if (m_skipped > 0 || m_open.size() >= kept_depth) {
            // A container here can only be an unknown value or a wrong type; neither needs its content.
            if (m_skipped == 0)
                add_node(FeedNode::Other);
            // m_skipped counts nesting inside the skipped part so each matching close undoes one
            // level; only the outermost skipped container leaves an Other placeholder.
            ++m_skipped;
            return true;
        }
        m_open.push_back(add_node(kind));
        return true;
    }
    bool close()
    {
        if (m_skipped > 0)
            --m_skipped;
        else if (!m_open.empty())
            m_open.pop_back();
        return true;
    }

    std::vector<FeedNode*> m_open;
    std::size_t m_skipped { 0 };
};

// The listed fields of one record, in the order listed, from an object or an array of the same length.
std::expected<std::vector<const FeedNode*>, std::string> record_fields(
    const FeedNode& node, std::string_view record, std::initializer_list<std::string_view> names)
{
    std::vector<const FeedNode*> fields;
    // The array form is positional: ["1.2", {...}] reads as version then platforms.
    if (node.kind == FeedNode::Array) {
        if (node.values.size() != names.size())
            return std::unexpected(format_text("{} has {} elements instead of {}", record, node.values.size(), names.size()));
        for (const FeedNode& value : node.values)
            fields.push_back(&value);
        return fields;
    }
    if (node.kind != FeedNode::Object)
        return std::unexpected(format_text("{} is neither an object nor an array", record));
    for (std::string_view name : names) {
        const FeedNode* found = nullptr;
        // Every key is scanned so a repeat is caught: two "version" keys fail with Release has
        // "version" twice. Keys not listed are ignored.
        for (std::size_t i = 0; i < node.keys.size() && i < node.values.size(); ++i) {
            if (node.keys[i] != name)
                continue;
            if (found)
                return std::unexpected(format_text("{} has \"{}\" twice", record, name));
            found = &node.values[i];
        }
        if (!found)
            return std::unexpected(format_text("{} lacks \"{}\"", record, name));
        fields.push_back(found);
    }
    return fields;
}

std::expected<std::string, std::string> text_field(const FeedNode& node, std::string_view record, std::string_view name)
{
    if (node.kind != FeedNode::Text)
        return std::unexpected(format_text("{} \"{}\" is not a string", record, name));
    return node.text;
}

std::expected<Package, std::string> read_package(const FeedNode& node)
{
    auto fields = record_fields(node, "Package", { "url", "sha256" });
    if (!fields)
        return std::unexpected(fields.error());
    // fields follows the order of names, so index 0 is url and 1 is sha256.
    auto url = text_field(*(*fields)[0], "Package", "url");
    if (!url)
        return std::unexpected(url.error());
    auto sha256 = text_field(*(*fields)[1], "Package", "sha256");
    if (!sha256)
        return std::unexpected(sha256.error());
    return Package { std::move(*url), std::move(*sha256) };
}

UpdateCheckOutcome failed(std::string message)
{
    UpdateCheckOutcome outcome;
    outcome.kind = UpdateCheckOutcome::Failed;
    outcome.message = std::move(message);
    return outcome;
}

bool accepted_status(long status)
{
    return status >= 200 && status <= 299;
}

UpdateCheckOutcome run_check(const HttpEndpoint& feed)
{
    HttpRequest request;
    request.url = feed.address + "/releases/stable.json";
    request.ca_file = feed.ca_file;
    request.timeout = feed.timeout;
    request.body_limit = feed_body_limit;
    // accepted_status decides both whether the body is read and, below, whether the reply is
    // refused; redirects are not followed, so a 301 gives "Update service returned 301 Moved
    // Permanently."
    request.wants_body = accepted_status;
    auto reply = http_fetch(request);
    // A client that cannot be created still yields a Failed outcome, carrying http_fetch's own
    // text.
    if (!reply)
        return failed(reply.error());
    if (auto failure = reply_failure(*reply, accepted_status,
            { "Could not check for updates: {}", "Update service returned {}.", "Update information was unreadable: {}" }))
        return failed(std::move(*failure));
    auto release = read_release(reply->body);
    // Why the document is not a release stays inside; the user learns only that it could not be read.
    if (!release)
        return failed("Update information was unreadable: error decoding the reply body");
    // Compared before the name is checked, so a release that is not newer is UpToDate whatever
    // characters its version holds.
    if (!is_newer_version(release->version, QUILLMARK_VERSION)) {
        UpdateCheckOutcome outcome;
        outcome.kind = UpdateCheckOutcome::UpToDate;
        return outcome;
    }
    // A newer version is offered only when is_safe_version_name accepts it.
    if (!is_safe_version_name(release->version))
        return failed("Could not check for updates: the release feed names an unusable version");
    UpdateCheckOutcome outcome;
    outcome.kind = UpdateCheckOutcome::Available;
    outcome.release = std::move(*release);
    return outcome;
}

}

HttpEndpoint update_feed_endpoint()
{
    return { QUILLMARK_FEED_BASE, {}, check_timeout };
}

OneShotReceiver<UpdateCheckOutcome> start_update_check(const HttpEndpoint& feed)
{
    auto [sender, receiver] = make_one_shot<UpdateCheckOutcome>();
    // feed is copied into the lambda, so the thread never refers to the caller's endpoint.
    start_detached([sender = std::move(sender), feed]() mutable { check_for_updates(std::move(sender), feed); });
    return std::move(receiver);
}

void check_for_updates(OneShotSender<UpdateCheckOutcome> sender, const HttpEndpoint& feed)
{
    sender.send(run_check(feed));
}

std::expected<Release, std::string> read_release(std::string_view document)
{
    FeedReader reader;
    bool parsed = false;
    try {
        // Parser exceptions become error texts so none leaves the job thread.
        parsed = nlohmann::json::sax_parse(document, &reader);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (!parsed)
        return std::unexpected(std::string("not JSON"));

    auto release_fields = record_fields(reader.root, "Release", { "version", "platforms" });
    if (!release_fields)
        return std::unexpected(release_fields.error());
    auto version = text_field(*(*release_fields)[0], "Release", "version");
    if (!version)
        return std::unexpected(version.error());
    // The limit counts characters through character_count; is_safe_version_name later caps the
    // bytes at 64 as well.
    if (character_count(*version) > longest_version)
        return std::unexpected(format_text("Release \"version\" is longer than {} characters", longest_version));
    // Both platforms are required; a release missing either is unreadable as a whole.
    auto platform_fields = record_fields(*(*release_fields)[1], "Platforms", { "windows", "linux" });
    if (!platform_fields)
        return std::unexpected(platform_fields.error());
    auto windows = read_package(*(*platform_fields)[0]);
    if (!windows)
        return std::unexpected(windows.error());
    auto linux_package = read_package(*(*platform_fields)[1]);
    if (!linux_package)
        return std::unexpected(linux_package.error());
    return Release { std::move(*version), Platforms { std::move(*windows), std::move(*linux_package) } };
}

bool is_safe_version_name(std::string_view version)
{
    // "." and ".." are refused by name, and the character list leaves out slashes and spaces:
    // "1.2/3" fails at the slash.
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

VersionParts parse_version_parts(std::string_view text)
{
    VersionParts parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        // Each dot-separated piece becomes one part, so "1.10.beta" gives {1, 10, 0}, "1..2" gives
        // {1, 0, 2} and an empty text gives {0}.
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint32_t number = 0;
        bool digits_only = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits_only) {
            auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
            // A digits-only piece past the uint32 range, such as "4294967296", is out of range and
            // counts as 0.
            if (error != std::errc() || end != piece.data() + piece.size())
                number = 0;
        }
        parts.push_back(number);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

bool is_newer_version(std::string_view candidate, std::string_view current)
{
    VersionParts ours = parse_version_parts(current);
    VersionParts theirs = parse_version_parts(candidate);
    std::size_t count = std::max(ours.size(), theirs.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Missing parts count as 0: "1.2.0" is not newer than "1.2", "1.2.1" is, and "1.10" beats
        // "1.9" because 10 > 9.
        std::uint32_t a = i < theirs.size() ? theirs[i] : 0;
        std::uint32_t b = i < ours.size() ? ours[i] : 0;
        if (a != b)
            return a > b;
    }
    return false;
}
