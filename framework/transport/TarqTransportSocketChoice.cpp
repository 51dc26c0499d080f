/*
 * Turns a session's numeric transport type into a table index and the mode passed to that body.
 * For clients, ClientTransportType settles the number first and ChooseClientTransport then maps
 * it.
 */
#include "framework/transport/TarqTransportSocketChoice.h"

#include "framework/base/UtilSystemInfo.h"
#include "framework/transport/TarqTransportSocket.h"

namespace {

constexpr TarqTransportSocketChoice TextPacketLayer(int mode) { return {TarqTransportSocket::TYPE_SSP, mode}; }
constexpr TarqTransportSocketChoice FusedSocket(int mode) { return {TarqTransportSocket::TYPE_TCP_SSP, mode}; }

}  // namespace

TarqTransportSocketChoice ChooseAcceptedTransport(int type) {
    // Type 3 gives the text-packet layer in mode 2, type 7 the fused socket in mode 1; 0, 8 or a
    // negative type falls back to the layer in mode 0.
    if (type >= 1 && type <= 5) return TextPacketLayer(type - 1);
    if (type == 6 || type == 7) return FusedSocket(type - 6);
    return TextPacketLayer(0);
}

int ClientTransportType(TarqClientSessionKind kind, int initArgument) {
    UtilSystemInfo info;
    if (kind == TarqClientSessionKind::kStream) {
        const int type = initArgument != 0 ? initArgument : 3;
        const int tuned = info.GetConfValue("TarqClientSessionStream.transportSocketType", 0, 0, 6);
        // A tuned value wins even over an explicit argument; 0 means not tuned.
        return tuned != 0 ? tuned : type;
    }
    const int type = initArgument != 0 ? initArgument : 1;
    const char* name = kind == TarqClientSessionKind::kProperty ? "TarqClientSessionProperty.transportSocketType"
                                                                  : "TarqClientSessionControl.transportSocketType";
    // Without a value the type stays; a default of the argument itself would be clamped to 3 and
    // so make type 4 unreachable.
    const int tuned = info.GetConfValue(name, 0, 0, 3);
    return tuned != 0 ? tuned : type;
}

TarqTransportSocketChoice ChooseClientTransport(TarqClientSessionKind kind, int type) {
    if (kind == TarqClientSessionKind::kStream) {
        if (type >= 1 && type <= 4) return TextPacketLayer(type - 1);
        if (type == 5 || type == 6) return FusedSocket(type - 5);
        return TextPacketLayer(0);
    }
    // The numbering differs from the stream kind: type 3 is the fused socket in mode 0 here, but
    // the layer in mode 2 there.
    if (type == 1 || type == 2) return TextPacketLayer(type - 1);
    if (type == 3 || type == 4) return FusedSocket(type - 3);
    return TextPacketLayer(0);
}
