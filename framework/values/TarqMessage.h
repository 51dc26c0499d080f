#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseMemoryBlock.h"
#include "framework/values/UtilValues.h"

// The unit that transports, sessions and service objects hand each other: a request, a
// reply, a notification, a transport event or a media frame. It carries a type, a code,
// a from id and a to id, a parameter tree (a message value body: the roots "/param" and
// "/data" plus flat paths such as "/command", "/interface", "/header/session"), a header
// block, a data block and a list of further data blocks sent after the data block.
//
// A value-family handle over TarqMessageImp (TarqMessageFactory, index 0). Messages are
// passed on by sharing: the framework makes a message as a reference handle
// (0, 0, kHandleReference) and every further handle with (message, kHandleReference).
// Copying by cloning (kHandleClone, assignment, the copy of a value handle) gives a new
// message in its initial state: nothing is copied.
//
// The getters of the tree and the blocks hand out shared handles: changing what they
// answer changes the message. The fields are guarded by the message; its tree is not, so
// a message shared between threads must not have its values changed by two at once, and
// a thread that only sends a message must not write into it.
class TarqMessage : public BaseHandle<TarqMessage> {
public:
    using Family = BaseHandle<TarqMessage>;

    // Results of every Message and Recv of sessions, service objects and transports.
    // Handled: the message now holds the reply; the caller sends it back.
    static constexpr int RET_OK = 1;
    // Failed: the message now holds an error reply; the caller sends it back.
    static constexpr int RET_ERROR = -1;
    // Nothing to send back (also the answer of the default Message and Recv).
    static constexpr int RET_NO_REPLY = 2;

    // Message types. Ordinary request or reply, and received bytes from a byte transport.
    static constexpr int TYPE_NORMAL = 1;
    // From the device side to a service object: reports, error replies, audio data.
    static constexpr int TYPE_DEVICE = 2;
    // Connection event of a transport: code 4 connected, code 0 closed.
    static constexpr int TYPE_EVENT = 3;
    // The last reply on a connection (the reply to "LOGOUT").
    static constexpr int TYPE_LAST_REPLY = 5;
    // A media frame: "DATA" with the frame in the data block.
    static constexpr int TYPE_FRAME_DATA = 7;
    // Flow-control query between the text-packet layer and the TCP transport.
    static constexpr int TYPE_FLOW_QUERY = 8;
    // To the TCP transport: its client can take received data again.
    static constexpr int TYPE_RECV_READY = 9;
    // From the TCP transport: its send queue has room again.
    static constexpr int TYPE_WRITE_READY = 10;
    // The reply to a stream "STOP"; the frames still queued are dropped first.
    static constexpr int TYPE_STREAM_STOP = 11;
    // The server-session manager's time-out probe.
    static constexpr int TYPE_TIMEOUT_CHECK = 12;

    TARQ_HANDLE_CONSTRUCTORS(TarqMessage, Family)

    // A fresh message in its initial state (the body's clone copies nothing).
    virtual TarqMessage& operator=(const TarqMessage& h) {
        CopyAssign(h);
        return *this;
    }

    // Without body: 0, -1, -1, -1.
    virtual int GetType() const;
    virtual int GetCode() const;
    virtual int GetFromId() const;
    virtual int GetToId() const;
    // A handle sharing the parameter tree; without body a tree handle without body.
    virtual UtilValues GetValues() const;
    // A handle sharing the header (data) block, without body when there is none.
    virtual BaseMemoryBlock GetHeader() const;
    virtual BaseMemoryBlock GetData() const;
    // Without body: false.
    virtual bool SetType(int type);
    virtual bool SetCode(int code);
    virtual bool SetFromId(int id);
    virtual bool SetToId(int id);
    // The message shares the given tree (block) from now on.
    virtual bool SetValues(const UtilValues& values);
    virtual bool SetHeader(const BaseMemoryBlock& header);
    virtual bool SetData(const BaseMemoryBlock& data);
    // Exchanges the from id and the to id.
    virtual bool SwapFromTo();
    // Releases every block of the data list.
    virtual bool ClearDataList();
    // Appends a handle sharing the block; there is no limit on the entries.
    virtual bool AddDataList(const BaseMemoryBlock& block);
    // Without body: 0.
    virtual int GetDataListSize() const;
    // A handle sharing the block at index (-1: the last); without body out of range.
    virtual BaseMemoryBlock GetDataListAt(int index) const;

protected:
    explicit TarqMessage(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using TarqMessageFactory = BaseFactory<TarqMessage>;
