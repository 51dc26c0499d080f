/*
 * Supplies the defaults of the object roots: operations answer false, and Message and Recv answer
 * 2 for a message nobody handled.
 */
#include "framework/base/BaseObject.h"

bool BaseObject::Lock(int) { return false; }
bool BaseObject::Unlock(int) { return false; }
bool BaseObject::ThreadCall(int) { return false; }
bool BaseObject::Exit() { return false; }
void BaseObject::EndThreadCall() {}

int BaseMessagingObject::Message(TarqMessage&, int) { return 2; }
int BaseMessagingObject::Recv(TarqMessage&, int) { return 2; }
bool BaseMessagingObject::Send(TarqMessage&) { return false; }
