/*
 * Builds a reply whose output holds one message with a single text part.
 */
#include "support/brief_reply.h"

#include <nlohmann/json.hpp>

std::string brief_reply(std::string_view text)
{
    nlohmann::json reply
        = { { "output", { { { "type", "message" }, { "content", { { { "type", "output_text" }, { "text", text } } } } } } } };
    return reply.dump();
}
