/*
 * Sorts byte sizes into size classes and forwards the operations on a memory block to the body its
 * handle holds. A requested size becomes a class index through ClassOf, and that index is the type
 * index passed to the base class. The data methods are virtual, so a call made on the body reaches
 * the body's own class; a handle without body answers a fixed default instead. The tag is kept in
 * the body, so copying constructors and assignment set it once the base class has done its part.
 */
#include "framework/base/BaseMemoryBlock.h"

namespace {

// Must stay in ascending order, because ClassOf takes the first entry that fits, and must end with
// kLargestClass. The entry equal to kHeapLimit, index 4, is where DecayLargeBlocks starts.
constexpr int kCapacities[BaseMemoryBlock::kClassCount] = {256,   2048,   8192,    16384,
                                                           65536, 262144, 1048576, 4194304};

// The type index a handle uses for a size: its class, class 0 when it has none.
int HandleIndexOf(int size) {
    int index = BaseMemoryBlock::ClassOf(size);
    return index < 0 ? 0 : index;
}

}  // namespace

int BaseMemoryBlock::ClassCapacity(int index) {
    return index >= 0 && index < kClassCount ? kCapacities[index] : 0;
}

int BaseMemoryBlock::ClassOf(int size) {
    // The bound is inclusive: 2048 stops at index 1, while 2049 goes on to index 2 and its 8192
    // bytes.
    for (int index = 0; index < kClassCount; ++index)
        if (size <= kCapacities[index]) return index;
    return -1;
}

// A size of 300 gives class 1 and so 2048; the -1 of a size too large fails ClassCapacity's range
// check and turns into 0.
int BaseMemoryBlock::ClassSizeOf(int size) { return ClassCapacity(ClassOf(size)); }

BaseMemoryBlock::BaseMemoryBlock() : Family(0, 0, kHandleNull) {}

BaseMemoryBlock::BaseMemoryBlock(const BaseMemoryBlock& h) : Family(h) {
    // A reference handle is left out so that making one writes nothing to the block; an empty
    // handle has no body to tag.
    if (GetKind() != kKindReference && GetBody()) GetBody()->SetTag(h.GetTag());
}

BaseMemoryBlock::BaseMemoryBlock(const BaseMemoryBlock& h, BaseHandleHow how) : Family(h, how) {
    if (GetKind() != kKindReference && GetBody()) GetBody()->SetTag(h.GetTag());
}

BaseMemoryBlock::BaseMemoryBlock(int size, int, BaseHandleHow how) : Family(size, HandleIndexOf(size), how) {}

BaseMemoryBlock::BaseMemoryBlock(BaseMemoryBlock&& h) noexcept : Family(std::move(h)) {}

BaseMemoryBlock& BaseMemoryBlock::operator=(const BaseMemoryBlock& h) {
    const int tag = h.GetTag();  // before the copy: h may be this handle
    CopyAssign(h);
    if (GetBody()) GetBody()->SetTag(tag);
    return *this;
}

void BaseMemoryBlock::CopyFrom(BaseMemoryBlock& other) {
    if (GetBody()) GetBody()->CopyFrom(other);
}
uint8_t BaseMemoryBlock::GetAt(int index) { return GetBody() ? GetBody()->GetAt(index) : 0; }
uint8_t* BaseMemoryBlock::GetTop() { return GetBody() ? GetBody()->GetTop() : nullptr; }
int BaseMemoryBlock::GetCapacity() { return GetBody() ? GetBody()->GetCapacity() : 0; }
uint8_t* BaseMemoryBlock::GetData() { return GetBody() ? GetBody()->GetData() : nullptr; }
int BaseMemoryBlock::GetSize() { return GetBody() ? GetBody()->GetSize() : 0; }
bool BaseMemoryBlock::SetData(const uint8_t* address, int length) {
    return GetBody() ? GetBody()->SetData(address, length) : false;
}
int BaseMemoryBlock::Find(const BaseString& text) { return GetBody() ? GetBody()->Find(text) : -1; }
// Neither 255 here nor the 0 of GetAt can be told from a stored byte of that value, so check
// GetSize first where it matters.
uint8_t BaseMemoryBlock::GetChar() { return GetBody() ? GetBody()->GetChar() : 255; }
bool BaseMemoryBlock::AddChar(uint8_t byte) { return GetBody() ? GetBody()->AddChar(byte) : false; }
bool BaseMemoryBlock::Add(const BaseString& text) { return GetBody() ? GetBody()->Add(text) : false; }
bool BaseMemoryBlock::MoveData(BaseMemoryBlock& other, int length) {
    return GetBody() ? GetBody()->MoveData(other, length) : false;
}
bool BaseMemoryBlock::CopyData(BaseMemoryBlock& other, int length) {
    return GetBody() ? GetBody()->CopyData(other, length) : false;
}
bool BaseMemoryBlock::SaveFile(const char* fileName) {
    return GetBody() ? GetBody()->SaveFile(fileName) : false;
}
BaseMemoryBlock BaseMemoryBlock::LoadFile(const char* fileName) {
    // The body does the loading, so this handle needs one even though the result is a separate
    // block.
    return GetBody() ? GetBody()->LoadFile(fileName) : BaseMemoryBlock();
}
void BaseMemoryBlock::Dump(BaseLog& log, const BaseString& text) {
    if (GetBody()) GetBody()->Dump(log, text);
}
bool BaseMemoryBlock::SetNoLock(bool noLock) { return GetBody() ? GetBody()->SetNoLock(noLock) : false; }
void BaseMemoryBlock::SetTag(int tag) {
    if (GetBody()) GetBody()->SetTag(tag);
}
int BaseMemoryBlock::GetTag() const { return GetBody() ? GetBody()->GetTag() : -1; }
