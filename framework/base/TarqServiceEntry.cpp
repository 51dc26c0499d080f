/*
 * Turns the command line into one of three actions: install, uninstall or run as a service. When
 * running, the dispatcher calls ServiceMain, which registers the control handler, creates the
 * application object and starts it; later controls reach that object through ServiceCtrlHandler.
 * Both change the shared status record first and then send it with Report. The object ends in one
 * place, EndService, and a null m_service afterwards marks that there is nothing left to control.
 */
#include "framework/base/TarqServiceEntry.h"

#include <cstdio>

#include "framework/base/DebugTrace.h"
#include "platform/AsciiCase.h"
#include "platform/DescriptorLimit.h"
#include "platform/LastError.h"
#include "platform/ProgramName.h"
#include "platform/ServiceControl.h"

namespace {

constexpr uint32_t kServiceTypeReported = 0x30;  // own-process and shared-process bits
constexpr uint32_t kControlsAccepted = 3;        // stop, and pause with continue

// Flushed at once so that the result line appears even when stdout is a pipe or a file.
void Print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

int TarqServiceEntry::Main(int argc, char* argv[], const char* serviceName, const char* displayName,
                           TarqServiceFactory factory) {
    // The callbacks registered below capture this object's address, so it has to outlive the
    // dispatcher; it stays on the stack until Run returns.
    TarqServiceEntry entry(serviceName, displayName, factory);
    return entry.Run(argc, argv);
}

// Both texts initialise std::string members and must not be null. The default service name stays
// fixed, while the current name and the description may be replaced from the command line.
TarqServiceEntry::TarqServiceEntry(const char* serviceName, const char* displayName, TarqServiceFactory factory)
    : m_defaultServiceName(serviceName),
      m_serviceName(serviceName),
      m_displayName(displayName),
      m_description(displayName),
      m_factory(factory) {}

int TarqServiceEntry::Run(int argc, char* argv[]) {
    if (argc > 1 && platform::EqualsIgnoringAsciiCase(argv[1], "install")) {
        if (argc > 2) m_serviceName = argv[2];
        // Arguments are positional, so a description can be given only together with a service
        // name.
        if (argc > 3) m_description = argv[3];
        if (InstallService()) {
            Print("Install succeeded\n");
            DebugTrace("Install succeeded", 0);
            return 0;
        }
        Print("Install failed\n");
        DebugTrace("Install failed", -1);
        return -1;
    }
    if (argc > 1 && platform::EqualsIgnoringAsciiCase(argv[1], "uninstall")) {
        if (argc > 2) m_serviceName = argv[2];
        if (UninstallService()) {
            Print("Uninstall succeeded\n");
            DebugTrace("Uninstall succeeded", 0);
            return 0;
        }
        Print("Uninstall failed\n");
        DebugTrace("Uninstall failed", -1);
        return -1;
    }
    // Neither command matched, so m_serviceName is still the default that ServiceMain registers
    // its handler under. A failed start is only traced and does not change the exit code.
    if (!platform::StartServiceCtrlDispatcher(m_serviceName, [this] { ServiceMain(); })) {
        DebugTrace(" StartServiceCtrlDispatcher failed", platform::GetLastError());
    }
    return 0;
}

bool TarqServiceEntry::InstallService() {
    const std::string modulePath = platform::ExecutablePath();
    if (modulePath.empty()) {
        DebugTrace("GetModuleFileName failed ", platform::GetLastError());
        return false;
    }
    if (!platform::CreateService(m_serviceName, m_description, modulePath)) {
        DebugTrace("CreateService failed ", platform::GetLastError());
        return false;
    }
    return true;
}

bool TarqServiceEntry::UninstallService() {
    if (!platform::ServiceExists(m_serviceName)) return false;
    const std::optional<platform::ServiceStatus> status = platform::QueryServiceStatus(m_serviceName);
    if (!status) return false;
    // Any state other than stopped refuses the removal, so a paused service or one still changing
    // state is kept as well.
    if (status->currentState != platform::kServiceStopped) {
        Print("Service not stopped\n");
        return false;
    }
    if (!platform::DeleteService(m_serviceName)) {
        DebugTrace("DeleteService failed", -1);
        return false;
    }
    return true;
}

void TarqServiceEntry::ServiceMain() {
    // The mutex is not recursive, and the application object's Start, Stop, Pause and Continue all
    // run under it. None of them may wait for a control to be handled, or the two would block each
    // other.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = platform::ServiceStatus{};
    m_status.serviceType = kServiceTypeReported;
    m_status.currentState = platform::kServiceStartPending;
    m_status.controlsAccepted = kControlsAccepted;

    // Comes before any report, because Report needs the handle returned here.
    m_statusHandle = platform::RegisterServiceCtrlHandler(
        m_defaultServiceName, [this](uint32_t control) { ServiceCtrlHandler(control); });
    if (m_statusHandle == 0) {
        DebugTrace(" RegisterServiceCtrlHandler failed ", platform::GetLastError());
        // No application object exists yet, so there is nothing to end.
        return;
    }
    // Connections and files share the descriptor table: take all the system allows.
    platform::RaiseDescriptorLimit();
    // A missing factory and a failed allocation both leave null, which TarqServiceInit turns into
    // the failed-start path.
    m_service = m_factory ? m_factory() : nullptr;
    if (TarqServiceInit() != 0) {
        m_status.currentState = platform::kServiceStopped;
        m_status.win32ExitCode = -1;
        m_status.serviceSpecificExitCode = 0;
        m_status.checkPoint = 0;
        m_status.waitHint = 0;
        DebugTrace(" TarqServiceInit failed ", platform::GetLastError());
        Report(" SetServiceStatus error ");
        // Whatever the failed start left running must end before the dispatcher returns and the
        // tear-down deletes what its threads use.
        EndService();
        return;
    }
    m_status.currentState = platform::kServiceRunning;
    m_status.checkPoint = 0;
    m_status.waitHint = 0;
    Report(" SetServiceStatus error ");
    DebugTrace(" Service started successfully ", 0);
}

int TarqServiceEntry::TarqServiceInit() {
    if (m_service && m_service->Start(0)) {
        DebugTrace(" TarqServiceInit successfully ", 0);
        return 0;
    }
    DebugTrace(" Init failed ", 0);
    return -1;
}

void TarqServiceEntry::ServiceCtrlHandler(uint32_t control) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (control) {
        case platform::kServiceControlStop:
            if (m_service) {
                // The object is stopped and deleted before the state changes, so stopped is
                // reported only once its destructor has finished.
                EndService();
                m_status.win32ExitCode = 0;
                m_status.currentState = platform::kServiceStopped;
                m_status.checkPoint = 0;
                m_status.waitHint = 0;
                Report(" Inside stop SetServiceStatus error ");
                DebugTrace(" Service stopped successfully  ", 0);
            } else {
                DebugTrace(" Stop failed ", platform::GetLastError());
                DebugTrace(" INTERROGATE not handled", 0);
                // Reached when the object is already gone, for example on a second stop. The
                // record goes out unchanged.
                Report(" SetServiceStatus error ");
            }
            break;
        case platform::kServiceControlPause:
            // The current state is not checked, so a repeated pause reaches the object again. If
            // it refuses, the old state is reported.
            if (m_service && m_service->Pause()) {
                m_status.currentState = platform::kServicePaused;
                DebugTrace(" Service Paused ", 0);
            } else {
                DebugTrace(" Pause failed ", platform::GetLastError());
            }
            Report(" SetServiceStatus error ");
            break;
        case platform::kServiceControlContinue:
            if (m_service && m_service->Continue()) {
                m_status.currentState = platform::kServiceRunning;
                DebugTrace(" Continuing service ", 0);
            } else {
                DebugTrace(" Continue failed ", platform::GetLastError());
            }
            Report(" SetServiceStatus error ");
            break;
        case platform::kServiceControlInterrogate:
            DebugTrace(" INTERROGATE not handled", 0);
            Report(" SetServiceStatus error ");
            break;
        default:
            DebugTrace(" Unrecognized opcode ", static_cast<int>(control));
            Report(" SetServiceStatus error ");
            break;
    }
}

void TarqServiceEntry::Report(const char* failureText) {
    // A failed report is only traced: the record keeps its new state, and the service carries on.
    if (!platform::SetServiceStatus(m_statusHandle, m_status)) DebugTrace(failureText, platform::GetLastError());
}

void TarqServiceEntry::EndService() {
    if (!m_service) return;
    // Also runs after a failed Start, so an implementation must cope with being only partly
    // started. Its answer is ignored, and the object is deleted either way.
    m_service->Stop();
    delete m_service;
    // Makes a second call do nothing and sends later controls down their failure branches.
    m_service = nullptr;
}
