#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/values/UtilValues.h"

// The text-packet codec offered on memory blocks (UtilValuesIOSspFactory, index 0
// UtilValuesIOSspImp): Encode writes the packet line and the data attribute line of a value tree
// into a block, Decode reads them from a block into a tree. It serves neither payload bytes nor
// a stream that arrives in pieces; the grammar is the one of TarqPacketCodec. A value handle;
// without body both operations answer false.
class UtilValuesIOSsp : public BaseHandle<UtilValuesIOSsp> {
public:
    using Family = BaseHandle<UtilValuesIOSsp>;
    TARQ_HANDLE_CONSTRUCTORS(UtilValuesIOSsp, Family)

    virtual UtilValuesIOSsp& operator=(const UtilValuesIOSsp& h) {
        CopyAssign(h);
        return *this;
    }

    // Reads one header from the start of the block's data window into values (every value a
    // text, put with PutValue; the tree is not cleared first): true when it ended (the packet
    // line of a packet without data, or the attribute line, is complete), false when the window
    // ended first, the values read so far staying in the tree. The block is not changed; a
    // payload behind the header is left unread. Costs one pass over the header.
    virtual bool Decode(UtilValues& values, BaseMemoryBlock& block);
    // Appends the header text of the tree (TarqPacketCodec::EncodeTree) behind the block's data
    // window; the block is not cleared first. false, the block unchanged, when the text does not
    // fit or cannot be carried.
    virtual bool Encode(UtilValues& values, BaseMemoryBlock& block);

protected:
    explicit UtilValuesIOSsp(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using UtilValuesIOSspFactory = BaseFactory<UtilValuesIOSsp>;
