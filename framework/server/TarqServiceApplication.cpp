/*
 * Ties the program's registrations, its start and its manager to the lifetime of one object.
 */
#include "framework/server/TarqServiceApplication.h"

#include "framework/base/TarqStartProgram.h"
#include "framework/server/TarqServiceObjectManager.h"

TarqServiceApplication::TarqServiceApplication(const char* serviceName, const char* logName,
                                               std::initializer_list<Registration> registrations)
    : m_log(0, 0, kHandleNewValue),
      m_serviceName(serviceName),
      m_memoryDecay(dynamic_cast<BaseMemoryBlockFactory*>(BaseFactory<BaseMemoryBlock>::Instance())) {
    // The tokens are kept because a registration is undone as soon as its token goes.
    for (const Registration& registration : registrations) m_tokens.push_back(registration());
    TarqStartProgram(nullptr, kProductCode);
    m_log.SetName(logName);
}

TarqServiceApplication::~TarqServiceApplication() {
    // Stop needs the manager's prototype, so it runs before the tokens are released. They are
    // popped from the back because a vector's own destructor does not promise the reverse order.
    TarqServiceApplication::Stop();
    while (!m_tokens.empty()) m_tokens.pop_back();
}

bool TarqServiceApplication::Start(int argument) {
    return TarqServiceObjectManager().Start(m_serviceName.c_str(), argument);
}

bool TarqServiceApplication::Stop() {
    TarqServiceObjectManager().Stop();
    return true;
}

bool TarqServiceApplication::Pause() { return true; }

bool TarqServiceApplication::Continue() { return true; }
