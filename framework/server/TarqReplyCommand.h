#pragma once

#include <string>

// The command word of a reply to a request: "OK." or "ERROR." before the request's command.
std::string OkCommand(const std::string& command);
std::string ErrorCommand(const std::string& command);
std::string ReplyCommand(bool ok, const std::string& command);
