/*
 * Implements a message body that several threads can share. Each field operation hands Guarded a
 * lock-site code, a lambda with the real work and a function that supplies the failure result;
 * Guarded takes the mutex, then runs one or the other. The data-list operations bypass Guarded and
 * go straight to the list, so a field call and a list call are two separate steps and never one
 * atomic change.
 */
#include "framework/values/TarqMessageImp.h"

#include <new>
#include <utility>

#include "framework/base/BaseLock.h"

namespace {

// Lock-site codes of the field operations.
constexpr int kGetTypeCode = 10;
// The codes run on from 10 without gaps, one per call site. The time-out test spells the numbers
// out, so renumbering has to change both places.
constexpr int kGetCodeCode = 11;
constexpr int kGetFromIdCode = 12;
constexpr int kGetToIdCode = 13;
constexpr int kGetValuesCode = 14;
constexpr int kGetHeaderCode = 15;
constexpr int kGetDataCode = 16;
constexpr int kSetTypeCode = 17;
constexpr int kSetCodeCode = 18;
constexpr int kSetFromIdCode = 19;
constexpr int kSetToIdCode = 20;
constexpr int kSetValuesCode = 21;
constexpr int kSetHeaderCode = 22;
constexpr int kSetDataCode = 23;
constexpr int kSwapFromToCode = 24;
constexpr int kReInitCode = 25;

// The index of the message value body in UtilValuesFactory.
constexpr int kMessageValuesIndex = 1;

bool Fail() { return false; }

// Passed to Guarded uncalled, so a block is made only when the lock is refused. An unset header or
// data block comes back null instead, which lets a caller tell the two cases apart.
BaseMemoryBlock SmallestBlock() { return BaseMemoryBlock(-1, 0, kHandleReference); }

}  // namespace

TarqMessageImp::TarqMessageImp(int argument) : TarqMessageImp(argument, 0) {}

TarqMessageImp::TarqMessageImp(int, int mutexWaitMs)
    : TarqMessage(BaseBodyTag{}),
      m_mutex(mutexWaitMs) {}

TarqMessageImp::~TarqMessageImp() = default;

// nothrow turns a failed allocation of the body into a null result, so the caller has to check it.
TarqMessage* TarqMessageImp::NewInstance(int argument) { return new (std::nothrow) TarqMessageImp(argument); }

TarqMessage* TarqMessageImp::CloneInstance() { return NewInstance(0); }

// The failure function's result must convert to what work returns, since that type is the return
// type. The method is const so that getters can use it; setters still write, because their lambdas
// capture a non-const this.
template <class Work, class Failure>
auto TarqMessageImp::Guarded(int code, Work work, Failure failure) const -> decltype(work()) {
    // Lives until the return value is built, so a handle copied by work is complete before the
    // lock object goes.
    BaseLock lock(m_mutex);
    if (!lock.Lock(code, m_log, "")) return failure();
    return work();
}

int TarqMessageImp::GetType() const {
    return Guarded(
        kGetTypeCode, [this] { return m_type; }, [] { return 0; });
}

int TarqMessageImp::GetCode() const {
    return Guarded(
        kGetCodeCode, [this] { return m_code; }, [] { return -1; });
}

// -1 is also the initial id, so the result alone does not separate an unset id from a time-out.
int TarqMessageImp::GetFromId() const {
    return Guarded(
        kGetFromIdCode, [this] { return m_fromId; }, [] { return -1; });
}

int TarqMessageImp::GetToId() const {
    return Guarded(
        kGetToIdCode, [this] { return m_toId; }, [] { return -1; });
}

UtilValues TarqMessageImp::GetValues() const {
    return Guarded(
        kGetValuesCode,
        [this] {
            // Made when first asked for: a message that only carries blocks never needs one.
            if (m_values.IsNull()) m_values.Assign(UtilValues(0, kMessageValuesIndex, kHandleReference));
            // Shares the tree instead of copying it. Edits through the returned handle happen
            // after this mutex is given up.
            return UtilValues(m_values, kHandleReference);
        },
        [] { return UtilValues(-1, 0, kHandleReference); });
}

BaseMemoryBlock TarqMessageImp::GetHeader() const {
    return Guarded(
        kGetHeaderCode, [this] { return BaseMemoryBlock(m_header, kHandleReference); }, SmallestBlock);
}

BaseMemoryBlock TarqMessageImp::GetData() const {
    return Guarded(
        kGetDataCode, [this] { return BaseMemoryBlock(m_data, kHandleReference); }, SmallestBlock);
}

bool TarqMessageImp::SetType(int type) {
    return Guarded(
        kSetTypeCode,
        [&] {
            m_type = type;
            return true;
        },
        Fail);
}

bool TarqMessageImp::SetCode(int code) {
    return Guarded(
        kSetCodeCode,
        [&] {
            m_code = code;
            return true;
        },
        Fail);
}

bool TarqMessageImp::SetFromId(int id) {
    return Guarded(
        kSetFromIdCode,
        [&] {
            m_fromId = id;
            return true;
        },
        Fail);
}

bool TarqMessageImp::SetToId(int id) {
    return Guarded(
        kSetToIdCode,
        [&] {
            m_toId = id;
            return true;
        },
        Fail);
}

bool TarqMessageImp::SetValues(const UtilValues& values) {
    return Guarded(
        kSetValuesCode,
        [&] {
            m_values.Assign(values);
            return true;
        },
        Fail);
}

bool TarqMessageImp::SetHeader(const BaseMemoryBlock& header) {
    return Guarded(
        kSetHeaderCode,
        [&] {
            m_header.Assign(header);
            return true;
        },
        Fail);
}

bool TarqMessageImp::SetData(const BaseMemoryBlock& data) {
    return Guarded(
        kSetDataCode,
        [&] {
            m_data.Assign(data);
            return true;
        },
        Fail);
}

// Exchanges both ids under one lock: 3 and 7 become 7 and 3. GetFromId and GetToId lock
// separately, so a pair read by two calls may straddle a swap.
bool TarqMessageImp::SwapFromTo() {
    return Guarded(
        kSwapFromToCode,
        [&] {
            std::swap(m_fromId, m_toId);
            return true;
        },
        Fail);
}

bool TarqMessageImp::ClearDataList() { return m_dataList.Clear(); }

// Position -1 appends, which keeps the blocks in the order they were added.
bool TarqMessageImp::AddDataList(const BaseMemoryBlock& block) { return m_dataList.InsertAt(block, -1); }

int TarqMessageImp::GetDataListSize() const { return m_dataList.GetSize(); }

BaseMemoryBlock TarqMessageImp::GetDataListAt(int index) const { return m_dataList.GetAt(index); }

// Takes no lock itself; the caller must hold the mutex, as ReInit does. The values repeat the
// member initialisers in the class and have to stay in step with them.
void TarqMessageImp::Reset() {
    m_type = TYPE_NORMAL;
    m_code = 0;
    m_fromId = -1;
    m_toId = -1;
    m_header.Release();
    m_data.Release();
}

bool TarqMessageImp::ReInit(int) {
    return Guarded(
        kReInitCode,
        [&] {
            Reset();
            return true;
        },
        Fail);
}
