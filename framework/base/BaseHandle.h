#pragma once

#include <atomic>
#include <utility>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseObject.h"

// The handle record and the common operations of one interface T, shared by the value
// family (Root = BaseObject) and the object family (Root = BaseMessagingObject). An
// object of T is either a handle, which forwards to its body or answers a fixed default
// without one, or a body (kind 0), made by T's table and destroyed by it when its last
// reference goes.
//
// Kinds: 0 body, 1 released, 3 value handle (copy construction clones the body),
// 4 reference handle (copy construction shares it). Status: 2 valid, 1 null.
// Reference counts are atomic, so a count change never fails or blocks; the table's
// mutex stays free for its callers. One handle is used by one thread at a time.

// The "how" argument of the handle constructors T(argument, typeIndex, how) ("made") and
// T(h, how) ("from h"). A type of its own, so a bare number does not compile as a how.
enum BaseHandleHow : int {
    kHandleNull = 0,       // made or from h: no body
    kHandleNewValue = 1,   // made: a new body from the table, a value handle
    kHandleClone = 2,      // from h: a clone of its body, a value handle
    kHandleReference = 3,  // made: a new body; from h: its body shared; a reference handle
    kHandleAsCopy = 4,     // from h: as the copy constructor
};

template <class T, class Root>
class BaseHandleCore : public Root {
public:
    using InterfaceType = T;
    using Factory = BaseFactory<T>;

    static constexpr int kKindBody = 0;
    static constexpr int kKindReleased = 1;
    static constexpr int kKindValue = 3;
    static constexpr int kKindReference = 4;
    static constexpr int kStatusNull = 1;
    static constexpr int kStatusValid = 2;

    ~BaseHandleCore() override {
        ReleaseBody();
        m_kind = kKindReleased;
    }

    bool Lock(int code) override { return m_body ? m_body->Lock(code) : false; }
    bool Unlock(int code) override { return m_body ? m_body->Unlock(code) : true; }
    bool ThreadCall(int kind) override { return m_body ? m_body->ThreadCall(kind) : false; }
    bool Exit() override { return m_body ? m_body->Exit() : false; }

    // Copy-on-write: replaces a shared body by a clone of it. false without body or when
    // the body cannot be cloned (the shared body is kept).
    virtual bool Detach() {
        if (!m_body) return false;
        T* clone = m_body->CloneInstance();
        if (!clone) return false;
        if (Factory* table = Factory::Instance()) table->CountClone();
        Record(clone)->m_typeIndex = Record(m_body)->m_typeIndex;
        ReleaseBody();
        Hold(clone);
        return true;
    }

    // Shares h's body; this handle becomes a reference handle.
    virtual T& Assign(const T& h) {
        const BaseHandleCore& src = h;
        T* body = src.m_body;
        if (body) body->AddRef();  // before releasing: h may be this handle
        int status = src.m_status;
        int typeIndex = src.m_typeIndex;
        ReleaseBody();
        m_body = body;
        m_status = body ? status : kStatusNull;
        m_typeIndex = typeIndex;
        m_kind = kKindReference;
        return Self();
    }

    // Only a body answers with a reference handle to itself; any other object with a
    // handle without body.
    virtual T GetHandle() {
        T handle(0, 0, kHandleNull);
        if (m_kind != kKindBody) return handle;
        BaseHandleCore& record = handle;
        AddRef();
        record.m_body = &Self();
        record.m_status = m_status;
        record.m_typeIndex = m_typeIndex;
        record.m_kind = kKindReference;
        return handle;
    }

    // Drops the body; harmless when there is none. Answers 1.
    virtual int Release() {
        ReleaseBody();
        m_typeIndex = 0;
        m_status = kStatusNull;
        m_kind = kKindReleased;
        return 1;
    }

    virtual bool IsValid() const { return m_status == kStatusValid; }
    virtual bool IsNull() const { return m_status == kStatusNull; }

    // Bodies ever made (total) or alive in T's table; 0 without a table.
    virtual int GetObjectCount(bool total) const {
        Factory* table = Factory::Instance();
        return table ? table->GetCount(m_typeIndex, total) : 0;
    }

    virtual int GetRefCount() const {
        return m_body ? m_body->GetRefCount() : m_refCount.load(std::memory_order_relaxed);
    }

    // Called on a body: one more handle refers to it.
    virtual void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }

    // Called on a body: one handle less; the last one ends the body's work and hands the body
    // to its table.
    virtual void ReleaseRef() {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) > 1) return;
        EndBeforeDelete();
        if (Factory* table = Factory::Instance()) table->Destroy(m_typeIndex, &Self());
    }

    // Called on a body whose last reference has gone, while the whole body still exists: a body
    // whose threads call its virtual functions ends them here, since by the time a base
    // destructor runs the derived parts are gone. Nothing by default.
    virtual void EndBeforeDelete() {}

    virtual int Reserved(int) { return 0; }

    // A body class makes a new body of its own class; the interface answers null.
    virtual T* NewInstance(int) { return nullptr; }
    // A body class makes a copy of itself; null where bodies cannot be copied.
    virtual T* CloneInstance() { return nullptr; }
    // Resets a body to its freshly made state for reuse; false without body.
    virtual bool InitInstance() { return m_body ? m_body->InitInstance() : false; }

    int GetKind() const { return m_kind; }
    int GetTypeIndex() const { return m_typeIndex; }

protected:
    // The base of a body.
    explicit BaseHandleCore(BaseBodyTag, int kind = kKindBody, int status = kStatusValid)
        : m_kind(kind), m_status(status) {}

    // Copy construction: shares a reference handle's body, clones any other's.
    BaseHandleCore(const BaseHandleCore& h) : Root(h) {
        if (h.m_kind == kKindReference)
            ShareFrom(h);
        else
            CloneFrom(h);
        m_kind = h.m_kind;
    }

    // kHandleNull, or kHandleNewValue (a made-form how): no body.
    BaseHandleCore(const BaseHandleCore& h, BaseHandleHow how) : Root(h) {
        switch (how) {
            case kHandleClone:
                CloneFrom(h);
                m_kind = kKindValue;
                break;
            case kHandleReference:
                ShareFrom(h);
                m_kind = kKindReference;
                break;
            case kHandleAsCopy:
                if (h.m_kind == kKindReference)
                    ShareFrom(h);
                else
                    CloneFrom(h);
                m_kind = h.m_kind;
                break;
            default:
                m_status = kStatusNull;
                m_kind = h.m_kind;
                break;
        }
    }

    // kHandleNull: no body, a value handle. Otherwise a new body from the table at typeIndex,
    // made with argument; a reference handle for kHandleReference, a value handle else.
    BaseHandleCore(int argument, int typeIndex, BaseHandleHow how) : m_typeIndex(typeIndex) {
        m_kind = how == kHandleReference ? kKindReference : kKindValue;
        if (how == kHandleNull) {
            m_status = kStatusNull;
            return;
        }
        Factory* table = Factory::Instance();
        T* body = table ? table->Create(typeIndex, argument) : nullptr;
        if (!body) {
            m_status = kStatusNull;
            return;
        }
        Record(body)->m_typeIndex = typeIndex;
        Hold(body);
    }

    // Moving steals the body; the source is left released.
    BaseHandleCore(BaseHandleCore&& h) noexcept
        : Root(h), m_body(h.m_body), m_kind(h.m_kind), m_typeIndex(h.m_typeIndex), m_status(h.m_status) {
        h.m_body = nullptr;
        h.m_status = kStatusNull;
        h.m_kind = kKindReleased;
    }

    // Assignment: always a deep copy, whatever the kinds; the target keeps its kind.
    void CopyAssign(const BaseHandleCore& h) {
        T* clone = h.m_body ? CloneBody(h) : nullptr;  // before releasing: h may be this
        bool sourceHasBody = h.m_body != nullptr;
        int status = h.m_status;
        int typeIndex = h.m_typeIndex;
        ReleaseBody();
        m_status = status;
        m_typeIndex = typeIndex;
        if (!sourceHasBody) return;
        if (!clone) {
            m_status = kStatusNull;
            return;
        }
        Record(clone)->m_typeIndex = typeIndex;
        Hold(clone);
    }

    T* GetBody() const { return m_body; }

private:
    static BaseHandleCore* Record(T* body) { return body; }
    T& Self() { return static_cast<T&>(*this); }

    void Hold(T* body) {
        m_body = body;
        body->AddRef();
    }

    void ReleaseBody() {
        T* body = m_body;
        m_body = nullptr;
        if (body) body->ReleaseRef();
    }

    void ShareFrom(const BaseHandleCore& h) {
        m_status = h.m_status;
        m_typeIndex = h.m_typeIndex;
        if (h.m_body)
            Hold(h.m_body);
        else
            m_status = kStatusNull;
    }

    void CloneFrom(const BaseHandleCore& h) {
        m_status = h.m_status;
        m_typeIndex = h.m_typeIndex;
        if (!h.m_body) return;
        T* clone = CloneBody(h);
        if (!clone) {
            m_status = kStatusNull;
            return;
        }
        Record(clone)->m_typeIndex = m_typeIndex;
        Hold(clone);
    }

    // A clone of h's body while a prototype is registered at its index, else null.
    static T* CloneBody(const BaseHandleCore& h) {
        Factory* table = Factory::Instance();
        if (!table || !table->GetPrototype(h.m_typeIndex)) return nullptr;
        T* clone = h.m_body->CloneInstance();
        if (clone) table->CountClone();
        return clone;
    }

    T* m_body = nullptr;
    int m_kind = kKindBody;
    int m_typeIndex = 0;
    int m_status = kStatusValid;
    std::atomic<int> m_refCount{0};
};

template <class T>
using BaseHandle = BaseHandleCore<T, BaseObject>;
template <class T>
using BaseObjectHandle = BaseHandleCore<T, BaseMessagingObject>;

// The four constructors every handle type has, forwarding to its family base.
#define TARQ_HANDLE_CONSTRUCTORS(T, Family)                                                 \
    T(const T& h) : Family(h) {}                                                            \
    T(const T& h, BaseHandleHow how) : Family(h, how) {}                                    \
    T(int argument, int typeIndex, BaseHandleHow how) : Family(argument, typeIndex, how) {} \
    T(T&& h) noexcept : Family(std::move(h)) {}
