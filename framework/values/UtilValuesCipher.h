#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseMemoryBlock.h"

// The configuration cipher: turns a values-XML text into its ".cfg" text and back (the
// format is that of UtilValuesCipherCodec.h). A value handle over a UtilValuesCipherImp
// body (UtilValuesCipherFactory, index 0); bodies hold no state, so any number may work
// at once. Without body Encode and Decode answer a block without body.
class UtilValuesCipher : public BaseHandle<UtilValuesCipher> {
public:
    using Family = BaseHandle<UtilValuesCipher>;

    // kHandleNull: no body; kHandleNewValue: a value handle; kHandleReference: a reference handle.
    explicit UtilValuesCipher(int argument = 0, int typeIndex = 0, BaseHandleHow how = kHandleNewValue)
        : Family(argument, typeIndex, how) {}
    UtilValuesCipher(const UtilValuesCipher& h) : Family(h) {}
    UtilValuesCipher(const UtilValuesCipher& h, BaseHandleHow how) : Family(h, how) {}
    UtilValuesCipher(UtilValuesCipher&& h) noexcept : Family(std::move(h)) {}

    UtilValuesCipher& operator=(const UtilValuesCipher& h) {
        CopyAssign(h);
        return *this;
    }

    // A new block whose data window holds the ".cfg" text of the block's window (cut at
    // its first zero byte); the source is not changed. A block without body when the key
    // settings are unusable or the text does not fit in the largest block class.
    virtual BaseMemoryBlock Encode(BaseMemoryBlock& block);
    // A new block whose window holds the deciphered text of the block's window with its
    // zero padding, followed by a zero byte; a block without body when the window is not
    // a well-formed ".cfg" text for the key settings.
    virtual BaseMemoryBlock Decode(BaseMemoryBlock& block);

protected:
    explicit UtilValuesCipher(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using UtilValuesCipherFactory = BaseFactory<UtilValuesCipher>;
