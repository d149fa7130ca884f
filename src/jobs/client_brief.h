#pragma once

#include "base/one_shot.h"
#include "db/records.h"
#include "jobs/http.h"

#include <string>
#include <string_view>
#include <vector>

// The one message of a Client Brief request.
struct BriefOutcome {
    enum Kind {
        Written, // text is the brief, never empty
        Failed, // text is the message for the status line
    };
    Kind kind { Failed };
    std::string text;
};

// Everything a request needs, moved into the job's thread.
struct BriefRequest {
    std::string api_key;
    std::string prompt;
    OneShotSender<BriefOutcome> sender;
};

// The fixed instructions sent with every request (592 bytes).
extern const std::string_view brief_instructions;

// The built-in API base, trust and the request's 30-second time-out.
HttpEndpoint openai_endpoint();

// The text the preview shows and the only user data sent: the goal and the filed time, one line a row.
std::string build_brief_prompt(std::string_view goal, const std::vector<FiledTimeRow>& rows);

// The request body: input, instructions, model and store, compact, keys in byte order. Bytes that are
// not UTF-8 become U+FFFD so the body is always valid JSON.
std::string brief_request_body(std::string_view prompt);

// Reads a reply body into the outcome: the output texts joined with "\n", without control characters other than
// line feed and tab, and trimmed; or the failure.
BriefOutcome read_brief_reply(std::string_view body);

// The thread body: sends one request to "/v1/responses" and one outcome over the request's channel
// (none when the HTTP client cannot be created). The key never appears in any outcome.
void run_client_brief(BriefRequest request, const HttpEndpoint& api = openai_endpoint());

// What "Generate Client Brief" does: moves the trimmed key and the previewed prompt into a request,
// runs it on a detached thread and returns the channel its outcome arrives on.
OneShotReceiver<BriefOutcome> start_client_brief(
    std::string api_key, std::string prompt, const HttpEndpoint& api = openai_endpoint());
