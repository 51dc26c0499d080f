/*
 * Registers the session messages by name and hands out one shared, constant set of ids. Get builds
 * the set through Register on its first call, which the reference below forces during static
 * initialisation.
 */
#include "programs/com/ComPexaMessages.h"

namespace {

ComPexaMessages Register() {
    using platform::RegisterMessage;
    // The names fill the fields by position, and the fields share one type: keep this order equal
    // to the struct's, as a swapped pair would still compile.
    return ComPexaMessages{
        RegisterMessage("WM_SOCKET_EVENT"),
        RegisterMessage("WM_KOPLA_CONNECT"),
        RegisterMessage("WM_KOPLA_RECV"),
        RegisterMessage("WM_KOPLA_CLOSE"),
        RegisterMessage("WM_KOPLA_RESETSTREAM"),
        RegisterMessage("WM_KOPLA_RESERVEG711IN"),
        RegisterMessage("WM_KOPLA_RESERVESERIAL"),
        RegisterMessage("WM_KOPLA_RELEASESERIAL"),
        RegisterMessage("WM_KOPLA_SENDHTTP"),
        RegisterMessage("WM_KOPLA_CONNECTG711IN"),
        RegisterMessage("WM_KOPLA_DISCONNECTG711IN"),
        RegisterMessage("WM_KOPLA_SENDG711IN"),
        RegisterMessage("WM_KOPLA_CONNECTSERIAL"),
        RegisterMessage("WM_KOPLA_DISCONNECTSERIAL"),
        RegisterMessage("WM_KOPLA_SENDSERIAL"),
        RegisterMessage("WM_KOPLA_SENDJPEGCTRL"),
    };
}

// Registers at static initialisation, before any session starts.
[[maybe_unused]] const ComPexaMessages& g_registered = ComPexaMessages::Get();

}  // namespace

const ComPexaMessages& ComPexaMessages::Get() {
    // A local static is initialised once even with several threads calling, and is ready for a
    // static initialiser elsewhere that calls Get earlier.
    static const ComPexaMessages ids = Register();
    return ids;
}
