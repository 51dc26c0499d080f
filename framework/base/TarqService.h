#pragma once

#include "framework/base/BaseObject.h"

// The interface of a program's application object, through which the service entry starts,
// stops, pauses and continues the program's work. Each program derives its own; deleting the
// object ends the program's work. The base answers false to every operation (Message and Recv
// answer 2, as the object family does); the entry never calls Message, Recv, Send or Reserved.
class TarqService : public BaseMessagingObject {
public:
    // Starts the program's work on threads of its own and returns; the entry passes 0. true when
    // started.
    virtual bool Start(int argument);
    virtual bool Stop();
    virtual bool Reserved();
    // true when paused.
    virtual bool Pause();
    // true when continued.
    virtual bool Continue();
};
