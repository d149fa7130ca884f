#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one HTTP client of the online jobs, over libcurl. Every request is HTTPS only, verifies the peer
// and its host name, follows no redirect (so an address that passed a check is the address fetched),
// is never retried, and has one total time-out covering connecting, sending and reading the whole body.

// Where a job sends its request and whom it trusts. The program only uses the built-in addresses
// (update_feed_endpoint() and friends); tests hand in a local server and its throwaway CA.
struct HttpEndpoint {
    std::string address; // the feed base, the download prefix or the API base
    std::string ca_file; // empty: the system's root certificates; else only this CA file
    std::chrono::milliseconds timeout { 0 };
};

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> post_body; // a POST when set, else a GET
    std::string ca_file;
    std::chrono::milliseconds timeout { 0 };
    std::size_t body_limit { 0 }; // a longer body stops the transfer as unreadable
    // Whether the body of a reply with this status is read; when not, the transfer ends with the head.
    bool (*wants_body)(long status) { nullptr };
};

struct HttpReply {
    bool head_arrived { false }; // the final status line and all headers came in
    long status { 0 };
    std::string body;
    std::string error; // empty when the whole reply arrived; else why the transfer stopped
};

// Sends one request and waits for the whole reply or the time-out. Fails only when the client cannot
// be created; everything after that is described in the reply.
std::expected<HttpReply, std::string> http_fetch(const HttpRequest& request);

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_text(long status);

// 400 to 599: the server refused the request; such a reply's body is not read.
bool refused_status(long status);
// The body is read unless the status refuses the request.
bool unless_refused(long status);

// The three ways a job's reply fails, each with its own message: "{}" takes the transfer's error or the
// status text.
struct ReplyMessages {
    std::string_view unreachable; // no complete head arrived
    std::string_view refused; // the status is not one the job accepts
    std::string_view unreadable; // the head arrived, the body did not
};
// Nothing when the whole reply arrived with a status accepted, else the message of what went wrong.
std::optional<std::string> reply_failure(const HttpReply& reply, bool (*accepted)(long status), const ReplyMessages& messages);
