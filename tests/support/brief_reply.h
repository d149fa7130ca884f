#pragma once

#include <string>
#include <string_view>

// An OpenAI Responses reply whose only output is a message with this text: what the Client Brief reads.
std::string brief_reply(std::string_view text);
