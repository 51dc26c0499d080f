/*
 * Fits the shared HTTP control session to this family: the constructor sets the connection pacing,
 * MessageMap silences three messages, and a failed connection ends the pending request through
 * FailPending.
 */
#include "programs/com-d51/ComPexaClientSessionHttpCtrlWin.h"

#include <memory>

#include "programs/com-d51/ComPexaConnectBackoff.h"
#include "programs/com/ComPexaMessages.h"

namespace kq_d51 {

ComPexaClientSessionHttpCtrlWin::ComPexaClientSessionHttpCtrlWin() {
    SetNotEncodedKnown(false);
    SetConnectPacing(std::make_unique<ComPexaConnectBackoff>());
}

void ComPexaClientSessionHttpCtrlWin::MessageMap() {
    ::ComPexaClientSessionHttpCtrlWin::MessageMap();
    using Self = ComPexaClientSessionHttpCtrlWin;
    // The shared handlers are bound first, then these ids are bound to a handler that only returns
    // 0.
    const ComPexaMessages& ids = ComPexaMessages::Get();
    for (const platform::MessageId id : {ids.reserveG711In, ids.reserveSerial, ids.releaseSerial}) {
        BindKindMessage<Self>(id, &Self::Ignore);
    }
}

void ComPexaClientSessionHttpCtrlWin::ConnectFailed() { FailPending(); }

}  // namespace kq_d51
