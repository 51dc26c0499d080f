#pragma once

#include <cstdint>

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseString.h"
#include "framework/client/TarqClientSessionPropertyBase.h"
#include "framework/server/TarqServiceObject.h"
#include "framework/values/TarqMessage.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValues.h"

// The client property session: reads and edits, node by node, the configuration tree of
// a service another program serves (or, with the target nodes "localSetting" and
// "localDirect", that service's files directly). A handle of its own layout over
// TarqClientSessionPropertyImp (TarqClientSessionPropertyFactory, index 0): the
// BaseObject operations, Message, Recv and Send, the session operations, the handle
// operations, then the property and tree operations.
//
// Every operation forwards its arguments unchanged to the body, except: Send always
// answers false; the five-argument SetTargetNode passes -1 as the session number; the
// value operation always answers a value without body. Without body: Message and Recv
// -1, ids -1, names the text "0", GetLastWriteTime an empty text, trees and values
// without body, and false; the typed getters also set their flag to false.
class TarqClientSessionProperty
    : public BaseHandleCore<TarqClientSessionProperty, TarqClientSessionPropertyBase> {
public:
    using Family = BaseHandleCore<TarqClientSessionProperty, TarqClientSessionPropertyBase>;
    TARQ_HANDLE_CONSTRUCTORS(TarqClientSessionProperty, Family)

    int Message(TarqMessage& message, int argument) override;
    int Recv(TarqMessage& message, int argument) override;
    bool SetClient(BaseObject* owner, int value) override;
    bool SetClient(const TarqServiceObject& owner, int value) override;
    // The body gets -1 as session number, whatever the caller passed.
    bool SetTargetNode(const char* target, const char* text1, const char* text2, int timeout,
                       int sessionNumber) override;
    bool SetTargetNode(const char* serviceName, int group, const char* node, const char* text1,
                       const char* text2, int timeout, int sessionNumber) override;
    bool SetTargetAddress(const char* address, int port, const char* node, const char* text1,
                          const char* text2, int timeout, int sessionNumber) override;
    int GetSessionNum() override;
    bool SetTimeout(int ms) override;
    bool ExitTarget(int timeoutMs) override;
    bool SetValue(const char* path, const UtilValue& value) override;

    // A deep copy of the other's body.
    virtual TarqClientSessionProperty& operator=(const TarqClientSessionProperty& h) {
        CopyAssign(h);
        return *this;
    }

    virtual bool ReservedPropertyOperation1(int argument1, int argument2, int argument3, int argument4);
    virtual bool ReservedPropertyOperation2(int argument1, int argument2, int argument3);
    virtual bool ReservedPropertyOperation3(int argument1, int argument2, int argument3);
    // Restarts the named service, waiting up to waitMs.
    virtual bool RebootService(const char* serviceName, bool flag, int waitMs);
    virtual bool StartProperty(bool active, bool readOnly, int timeoutMs);
    virtual bool StopProperty(int timeoutMs);

    // The tree operations, on the peer's tree (or the session's own in local mode).
    virtual int GetId(int parentId, const char* relativePath);
    virtual int GetId(const char* path);
    virtual int GetId(const BaseString& path);
    virtual int GetParentId(int id);
    virtual int GetChildId(int id, int index);
    virtual int GetNextChildId(int id);
    virtual int GetSizeOfChildlen(int id);
    virtual int Find(int startId, const char* relativePath, const UtilValue& value);
    virtual BaseString GetNodeName(int id);
    virtual BaseString GetFullPathName(int id);
    virtual UtilValue GetValue(const char* path);
    virtual UtilValue GetValue(int id);
    virtual int GetLong(int id, bool* ok);
    virtual int GetLong(const char* path, bool* ok);
    virtual const char* GetStringPtr(int id, bool* ok);
    virtual const char* GetStringPtr(const char* path, bool* ok);
    virtual bool GetBool(int id, bool* ok);
    virtual bool GetBool(const char* path, bool* ok);
    virtual float GetFloat(int id, bool* ok);
    virtual float GetFloat(const char* path, bool* ok);
    virtual bool SetValue(int id, const UtilValue& value);
    virtual bool SetLong(const char* path, int value);
    virtual bool SetLong(int id, int value);
    virtual bool SetString(const char* path, const char* text);
    virtual bool SetString(int id, const char* text);
    virtual bool SetBool(const char* path, bool value);
    virtual bool SetBool(int id, bool value);
    virtual bool SetFloat(const char* path, float value);
    virtual bool SetFloat(int id, float value);
    virtual bool SetPassword(const char* path, const char* text);
    virtual bool CheckPassword(const char* path, const char* text);
    virtual bool NewChildNode(int id, int index);
    virtual bool DeleteNode(int id);
    virtual bool ChangeChildNode(int id, int index1, int index2);
    virtual bool SaveProperty();
    virtual UtilValues GetAllProperty();
    virtual UtilValues CopyTree(int id);
    virtual BaseString GetLastWriteTime();

protected:
    explicit TarqClientSessionProperty(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using TarqClientSessionPropertyFactory = BaseFactory<TarqClientSessionProperty>;
