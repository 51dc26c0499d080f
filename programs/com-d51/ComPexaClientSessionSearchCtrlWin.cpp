/*
 * Configures the shared model query wholly in the constructor, so prefix and pacing are set before
 * the session can start.
 */
#include "programs/com-d51/ComPexaClientSessionSearchCtrlWin.h"

#include <memory>

#include "programs/com-d51/ComPexaConnectBackoff.h"

namespace kq_d51 {

ComPexaClientSessionSearchCtrlWin::ComPexaClientSessionSearchCtrlWin() {
    SetNotEncodedKnown(false);
    SetModelPrefix(kModelPrefix);
    SetConnectPacing(std::make_unique<ComPexaConnectBackoff>());
}

}  // namespace kq_d51
