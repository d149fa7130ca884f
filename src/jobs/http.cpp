/*
 * Performs one blocking HTTPS request with a libcurl easy handle and turns every outcome after
 * setup into an HttpReply. A Transfer on http_fetch's stack is shared by on_header and on_body
 * through libcurl's user pointer: the header callback marks when the final head is complete and
 * may stop the transfer there, and the body callback appends up to body_limit. After
 * curl_easy_perform the flags they set choose the reply's error text. reply_failure then sorts a
 * reply into unreachable, refused or unreadable for the calling job.
 */
#include "jobs/http.h"

#include "base/text.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

// Lives only for one curl_easy_perform; handle lets the header callback read the status, and
// request supplies wants_body and body_limit.
struct Transfer {
    CURL* handle { nullptr };
    const HttpRequest* request { nullptr };
    HttpReply reply;
    bool too_large { false };
    bool stopped_after_head { false };
};

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's global set-up is not safe to race from several job threads.
bool global_init()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    // The result is kept, so a failed set-up makes every later fetch fail without another attempt.
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result == CURLE_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (transfer.reply.head_arrived)
        return length; // trailers after a chunked body
    std::string_view line(data, length);
    // libcurl calls this once per header line; only the empty line that ends a head is looked at,
    // so the status is read once the head is complete.
    if (line != "\r\n" && line != "\n")
        return length;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200)
        return length; // an interim reply; the final one follows
    transfer.reply.head_arrived = true;
    transfer.reply.status = status;
    // Returning 0 instead of length makes libcurl abort with a write error; stopped_after_head
    // lets http_fetch name that cause. With unless_refused, a 404 ends here with head_arrived set
    // and status 404.
    if (transfer.request->wants_body && !transfer.request->wants_body(status)) {
        transfer.stopped_after_head = true;
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // A limit of 0 reads any size. With a limit of 100 and 90 bytes kept, a 20-byte chunk stops
    // the transfer and the 90 bytes stay in the body.
    if (transfer.request->body_limit && transfer.reply.body.size() + length > transfer.request->body_limit) {
        transfer.too_large = true;
        return 0;
    }
    transfer.reply.body.append(data, length);
    return length;
}

// Gives a bool so the options below chain with &&, stopping at the first one libcurl rejects.
template<typename Value>
bool set(CURL* handle, CURLoption option, Value value)
{
    return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

}

std::expected<HttpReply, std::string> http_fetch(const HttpRequest& request)
{
    if (!global_init())
        return std::unexpected(std::string("the network library could not start"));
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        return std::unexpected(std::string("the network client could not be created"));

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.request = &request;
    // Zeroed so an empty first byte after a failure means libcurl left no detail.
    char error_buffer[CURL_ERROR_SIZE] = {};

    // A copy, so the Expect line is added without touching the caller's request.
    std::vector<std::string> header_lines = request.headers;
    // Without this libcurl may add "Expect: 100-continue" and wait a second before sending a large body.
    if (request.post_body)
        header_lines.push_back("Expect:");
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string& line : header_lines) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return std::unexpected(std::string("the network client could not be created"));
        // When the list is not empty libcurl returns the same head pointer; releasing first keeps
        // reset from freeing the list it is handed. On a failed append the old list stays owned
        // and is freed on return.
        headers.release();
        headers.reset(grown);
    }

    CURL* h = handle.get();
    // HTTPS only, no redirects, peer and host name checked; NOSIGNAL keeps libcurl's time-outs
    // from using signals on job threads, and TIMEOUT_MS bounds the whole transfer.
    bool ok = set(h, CURLOPT_URL, request.url.c_str()) && set(h, CURLOPT_PROTOCOLS_STR, "https")
        && set(h, CURLOPT_FOLLOWLOCATION, 0L) && set(h, CURLOPT_SSL_VERIFYPEER, 1L) && set(h, CURLOPT_SSL_VERIFYHOST, 2L)
        && set(h, CURLOPT_NOSIGNAL, 1L) && set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()))
        && set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(h, CURLOPT_ERRORBUFFER, error_buffer)
        && set(h, CURLOPT_HEADERFUNCTION, on_header) && set(h, CURLOPT_HEADERDATA, &transfer)
        && set(h, CURLOPT_WRITEFUNCTION, on_body) && set(h, CURLOPT_WRITEDATA, &transfer)
        && set(h, CURLOPT_HTTPHEADER, headers.get());
    if (ok && !request.ca_file.empty())
        ok = set(h, CURLOPT_CAINFO, request.ca_file.c_str()) && set(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    if (ok && request.post_body) {
        // The size is given so the body is not measured as a C string; POSTFIELDS does not copy,
        // so post_body must stay alive through curl_easy_perform, which it does while request is
        // borrowed.
        ok = set(h, CURLOPT_POST, 1L) && set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()))
            && set(h, CURLOPT_POSTFIELDS, request.post_body->data());
    }
    if (!ok)
        return std::unexpected(std::string("the network client could not be set up for HTTPS"));

    CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK)
        return std::move(transfer.reply);
    // Both callback stops also surface as libcurl write errors, so they are checked before
    // libcurl's own texts.
    if (transfer.too_large)
        transfer.reply.error = format_text("the reply is larger than {} bytes", request.body_limit);
    else if (transfer.stopped_after_head)
        transfer.reply.error = "the body was not read";
    else if (error_buffer[0])
        transfer.reply.error = error_buffer;
    else
        transfer.reply.error = curl_easy_strerror(code);
    // A failed transfer still returns the reply: head_arrived and status tell reply_failure how
    // far it got.
    return std::move(transfer.reply);
}

std::string status_text(long status)
{
    struct Phrase {
        long status;
        const char* text;
    };
    static constexpr Phrase phrases[] = {
        { 100, "Continue" },
        { 101, "Switching Protocols" },
        { 102, "Processing" },
        { 103, "Early Hints" },
        { 200, "OK" },
        { 201, "Created" },
        { 202, "Accepted" },
        { 203, "Non-Authoritative Information" },
        { 204, "No Content" },
        { 205, "Reset Content" },
        { 206, "Partial Content" },
        { 207, "Multi-Status" },
        { 208, "Already Reported" },
        { 226, "IM Used" },
        { 300, "Multiple Choices" },
        { 301, "Moved Permanently" },
        { 302, "Found" },
        { 303, "See Other" },
        { 304, "Not Modified" },
        { 305, "Use Proxy" },
        { 307, "Temporary Redirect" },
        { 308, "Permanent Redirect" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 402, "Payment Required" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 405, "Method Not Allowed" },
        { 406, "Not Acceptable" },
        { 407, "Proxy Authentication Required" },
        { 408, "Request Timeout" },
        { 409, "Conflict" },
        { 410, "Gone" },
        { 411, "Length Required" },
        { 412, "Precondition Failed" },
        { 413, "Payload Too Large" },
        { 414, "URI Too Long" },
        { 415, "Unsupported Media Type" },
        { 416, "Range Not Satisfiable" },
        { 417, "Expectation Failed" },
        { 418, "I'm a teapot" },
        { 421, "Misdirected Request" },
        { 422, "Unprocessable Entity" },
        { 423, "Locked" },
        { 424, "Failed Dependency" },
        { 425, "Too Early" },
        { 426, "Upgrade Required" },
        { 428, "Precondition Required" },
        { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" },
        { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" },
        { 501, "Not Implemented" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
        { 504, "Gateway Timeout" },
        { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" },
        { 507, "Insufficient Storage" },
        { 508, "Loop Detected" },
        { 510, "Not Extended" },
        { 511, "Network Authentication Required" },
    };
    // A linear search; 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
    for (const Phrase& phrase : phrases) {
        if (phrase.status == status)
            return format_text("{} {}", status, phrase.text);
    }
    return format_text("{} <unknown status code>", status);
}

bool refused_status(long status)
{
    return status >= 400 && status <= 599;
}

bool unless_refused(long status)
{
    return !refused_status(status);
}

std::optional<std::string> reply_failure(const HttpReply& reply, bool (*accepted)(long status), const ReplyMessages& messages)
{
    // Checked in this order, so a 404 whose body was skipped reports the refused message with "404
    // Not Found", not its "the body was not read" error.
    if (!reply.head_arrived)
        return format_text(messages.unreachable, reply.error);
    if (!accepted(reply.status))
        return format_text(messages.refused, status_text(reply.status));
    if (!reply.error.empty())
        return format_text(messages.unreadable, reply.error);
    return std::nullopt;
}
