#pragma once

class TarqMessage;

// Tag of the constructor that a body class runs for its interface base.
struct BaseBodyTag {};

// Root of every framework object, handle and body. The four operations answer false
// unless a class overrides them; EndThreadCall does nothing.
class BaseObject {
public:
    BaseObject() = default;
    BaseObject(const BaseObject&) = default;
    BaseObject& operator=(const BaseObject&) = default;
    virtual ~BaseObject() = default;

    virtual bool Lock(int code);
    virtual bool Unlock(int code);
    virtual bool ThreadCall(int kind);
    virtual bool Exit();
    // Asked while this object's ThreadCall runs on a thread that is to end: a call that waits
    // on something of its own (a socket watch) returns soon. Nothing by default.
    virtual void EndThreadCall();
};

// The root of the object family (service objects, sessions, transports, server socket,
// configuration access): three message operations follow Exit. What 1 and -1 mean is told
// by each session or service type; 2 is "not handled".
class BaseMessagingObject : public BaseObject {
public:
    virtual int Message(TarqMessage& message, int argument);
    virtual int Recv(TarqMessage& message, int argument);
    virtual bool Send(TarqMessage& message);
};
