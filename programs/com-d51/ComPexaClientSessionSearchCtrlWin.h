#pragma once

#include <string_view>

#include "programs/com/ComPexaClientSessionSearchCtrlWin.h"

namespace kq_d51 {

// The model query of the second family: the shared session accepting models that begin with
// "KQ-D51", with the reconnection back-off.
class ComPexaClientSessionSearchCtrlWin : public ::ComPexaClientSessionSearchCtrlWin {
public:
    static constexpr std::string_view kModelPrefix = "KQ-D51";

    ComPexaClientSessionSearchCtrlWin();
};

}  // namespace kq_d51
