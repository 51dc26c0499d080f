#pragma once

#include "framework/base/BaseLogOnFirstUse.h"
#include "framework/base/BaseMutexRef.h"
#include "framework/base/BaseObjetListLock.h"
#include "framework/values/TarqMessage.h"

// The message body, the prototype at index 0 of TarqMessageFactory. Initial state: type
// 1, code 0, from and to ids -1, a new message value tree (UtilValuesFactory index 1, made
// when GetValues first asks for it), no header or data block, an empty data list.
//
// Every field operation takes the message's mutex (2000 ms wait) with its own lock-site
// code (GetType 10 ... SwapFromTo 24, ReInit 25); a wait that times out logs ERROR with
// that code, "mutex timeout" and the holder's code, and answers the failure result. The
// data-list operations take only the list's own lock. Block and tree handles given out
// share what the message holds; the cost of each operation is one lock and a few counts.
class TarqMessageImp : public TarqMessage {
public:
    explicit TarqMessageImp(int argument);
    ~TarqMessageImp() override;

    using TarqMessage::operator=;

    // A new message in its initial state.
    TarqMessage* NewInstance(int argument) override;
    // Also a new message in its initial state: nothing of this one is copied.
    TarqMessage* CloneInstance() override;

    // On time-out: 0, -1, -1, -1.
    int GetType() const override;
    int GetCode() const override;
    int GetFromId() const override;
    int GetToId() const override;
    // On time-out a new, empty general tree.
    UtilValues GetValues() const override;
    // On time-out a new, empty block of the smallest size class.
    BaseMemoryBlock GetHeader() const override;
    BaseMemoryBlock GetData() const override;
    // On time-out false and the message unchanged.
    bool SetType(int type) override;
    bool SetCode(int code) override;
    bool SetFromId(int id) override;
    bool SetToId(int id) override;
    bool SetValues(const UtilValues& values) override;
    bool SetHeader(const BaseMemoryBlock& header) override;
    bool SetData(const BaseMemoryBlock& data) override;
    bool SwapFromTo() override;
    // false when the list's lock was not obtained (nothing is removed then).
    bool ClearDataList() override;
    // false when the list's lock was not obtained (nothing is added then).
    bool AddDataList(const BaseMemoryBlock& block) override;
    // 0 when the list's lock was not obtained.
    int GetDataListSize() const override;
    BaseMemoryBlock GetDataListAt(int index) const override;

    // Back to type 1, code 0, ids -1, no header or data block; the values and the data
    // list stay. The argument is not used. false on a lock time-out.
    virtual bool ReInit(int argument);

protected:
    // A message whose mutex waits mutexWaitMs (0: 2000 ms), for derived bodies and tests.
    TarqMessageImp(int argument, int mutexWaitMs);
    const BaseMutexRef& GetMutex() const { return m_mutex; }
    // The data list's own lock (2000 ms wait).
    const BaseMutexRef& GetDataListMutex() const { return m_dataList.GetContainerMutex(); }

private:
    // Runs work under the mutex with the lock-site code; on time-out logs and answers
    // failure().
    template <class Work, class Failure>
    auto Guarded(int code, Work work, Failure failure) const -> decltype(work());
    void Reset();

    BaseMutexRef m_mutex;
    // Written only on a lock time-out.
    BaseLogOnFirstUse m_log;
    int m_type = TYPE_NORMAL;
    int m_code = 0;
    int m_fromId = -1;
    int m_toId = -1;
    // The tree; made by the first GetValues unless SetValues comes first.
    mutable UtilValues m_values{0, 0, kHandleNull};
    BaseMemoryBlock m_header;
    BaseMemoryBlock m_data;
    mutable BaseObjetListLock<BaseMemoryBlock> m_dataList;
};
