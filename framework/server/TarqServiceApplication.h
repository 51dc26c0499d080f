#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/base/BaseFactory.h"
#include "framework/base/BaseLog.h"
#include "framework/base/BaseMemoryBlockDecay.h"
#include "framework/base/TarqService.h"

// The application object every program derives from. Its constructor registers the program's
// prototypes in the order given, each at its fixed index and never over a prototype already
// there, makes its logger and then starts the program (TarqStartProgram) with the product code
// "mw5pb", which every program passes so that they all read each other's ".cfg" files. Start
// and Stop hand over to the program's manager (index 0 of TarqServiceObjectManagerFactory):
// Start answers the manager's Start with the program's service name and the port argument, so
// a failed start is reported as stopped; Stop answers true. Pause and Continue answer true and
// change nothing. The destructor stops, then unregisters the prototypes in the reverse order.
// While the object lives, the memory blocks that stay unused go back to the system
// (BaseMemoryBlockDecay).
//
// The constructor, Start, Stop and the destructor run on the service-main and control-handler
// threads, one at a time; the object takes no lock.
class TarqServiceApplication : public TarqService {
public:
    // One registration: made by the constructor, undone when the token it answers goes.
    using Registration = std::function<std::shared_ptr<void>()>;

    // The prototype Body (made with its int constructor and argument 0) at index of its
    // interface's table, without replacing. The token holds the index, or -1 when the
    // prototype could not be made, the table is missing or the index is taken.
    template <class Body>
    static Registration Prototype(int index) {
        return [index] { return std::make_shared<BaseFactoryEntry<Body>>(false, 0, index, 0); };
    }

    ~TarqServiceApplication() override;
    TarqServiceApplication(const TarqServiceApplication&) = delete;
    TarqServiceApplication& operator=(const TarqServiceApplication&) = delete;

    bool Start(int argument) override;
    bool Stop() override;
    bool Pause() override;
    bool Continue() override;

    const std::string& ServiceName() const { return m_serviceName; }

protected:
    static constexpr const char* kProductCode = "mw5pb";

    // logName names the logger.
    TarqServiceApplication(const char* serviceName, const char* logName, std::initializer_list<Registration> registrations);

    BaseLog m_log;

private:
    std::vector<std::shared_ptr<void>> m_tokens;
    std::string m_serviceName;
    BaseMemoryBlockDecay m_memoryDecay;
};
