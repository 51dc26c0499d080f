#pragma once

#include <string>

#include "framework/base/BaseMutexRef.h"
#include "framework/server/TarqServiceObjectManagerImp.h"

// The service-object manager of tarq.play. It makes no object at start: a control session whose
// node's text after the first "/" is exactly "sequencer" gets a new PlayServiceObject (index 0
// of the service-object table) numbered from 1 up, never reused while the program runs, and
// registered under that number, by which stream sessions then find it ("/param/id"). The object
// is given back (stopped, unregistered) when its control session stops or ends; it lives on
// while bound sessions hold it. An object that cannot be made takes its number but stores
// nothing under it. Besides, the manager owns the recording inspector (index 1 of the
// service-object table, made with id 1 by the constructor), which it starts with the program
// before the listening socket, whatever the start answers.
//
// Threads: the sequencer runs on the parser threads of the connections, under a lock of its
// own (default wait), which keeps the numbers in the order of registration.
class PlayServiceObjectManager : public TarqServiceObjectManagerImp {
public:
    static constexpr int kPlayIndex = 0;
    static constexpr int kInspectorIndex = 1;

    explicit PlayServiceObjectManager(int argument);

    // The sequencer: a new object for the node word "sequencer" and its number in id; a handle
    // without body (id unchanged) for any other node, when the lock is not had or the object
    // cannot be made.
    TarqServiceObject GetServiceObject(const char* nodeName, const char* interfaceName, int* id) override;
    using TarqServiceObjectManagerImp::GetServiceObject;

protected:
    bool CreateServiceObjects(UtilValues& active) override;

private:
    TarqServiceObject m_inspector;
    BaseMutexRef m_sequenceMutex;
    int m_sequence = 0;
};
