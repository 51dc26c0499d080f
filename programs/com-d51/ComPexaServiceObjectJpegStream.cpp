/*
 * Makes further JPEG stream objects for a node, or null without memory.
 */
#include "programs/com-d51/ComPexaServiceObjectJpegStream.h"

#include <new>

namespace kq_d51 {

TarqServiceObject* ComPexaServiceObjectJpegStream::NewInstance(int nodeId) {
    return new (std::nothrow) ComPexaServiceObjectJpegStream(nodeId);
}

}  // namespace kq_d51
