/*
 * Builds reply command words by prefixing: "START" gives "OK.START" or "ERROR.START", and an empty
 * command the bare prefix.
 */
#include "framework/server/TarqReplyCommand.h"

std::string OkCommand(const std::string& command) { return "OK." + command; }

std::string ErrorCommand(const std::string& command) { return "ERROR." + command; }

std::string ReplyCommand(bool ok, const std::string& command) {
    return ok ? OkCommand(command) : ErrorCommand(command);
}
