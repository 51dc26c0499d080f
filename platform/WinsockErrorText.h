#pragma once

namespace platform {

// The fixed text that logs carry for a Winsock error code, its name followed by its meaning in
// parentheses, e.g. "WSAECONNREFUSED(The attempt to connect was forcefully rejected.)"; any code
// without a text of its own (10059, 20000, a host errno) answers "illegal code". Constant time; the
// texts are static.
const char* WinsockErrorText(int code);

}  // namespace platform
