#pragma once

#include <cstdint>
#include <string>

#include "programs/com/ComPexaClientSessionHttpCtrlWin.h"

namespace kq_d51 {

// The HTTP control session of the second family: the shared session with the reader of the
// output-pin group (the two pin requests answered "OK.SET" or "ERROR.SET" "function", every other
// code "ERROR.SET" "unknown"), the reconnection back-off, and:
//  - the pending request goes out as soon as the connection is up, whatever its code;
//  - the audio and serial reservation messages do nothing (the family has neither);
//  - a connection attempt that fails, like a request that cannot be written, clears the pending
//    request and answers its camera object with the error (else a unit whose camera object has
//    no time-out refuses every later pin request as busy).
// Session thread, except the constructor and Init (owner's thread, before Resume).
class ComPexaClientSessionHttpCtrlWin : public ::ComPexaClientSessionHttpCtrlWin {
public:
    ComPexaClientSessionHttpCtrlWin();

protected:
    // The output-pin group's reader.
    Group GroupFor(const std::string&) const override { return Group::kP62; }
    void MessageMap() override;
    bool SendsAtConnect(int code) const override { return code != 0; }
    void ConnectFailed() override;
    void WriteFailed() override { FailPending(); }

private:
    int Ignore(uintptr_t, intptr_t) { return 0; }
};

}  // namespace kq_d51
