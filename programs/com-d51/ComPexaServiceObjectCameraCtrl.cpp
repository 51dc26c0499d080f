/*
 * Makes further camera-control objects for a node; null means no memory was left.
 */
#include "programs/com-d51/ComPexaServiceObjectCameraCtrl.h"

#include <new>

namespace kq_d51 {

TarqServiceObject* ComPexaServiceObjectCameraCtrl::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectCameraCtrl(nodeId);
}

}  // namespace kq_d51
