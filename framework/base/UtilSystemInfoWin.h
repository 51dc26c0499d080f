#pragma once

#include <cstdint>
#include <string>

#include "framework/base/BaseLog.h"
#include "framework/base/UtilLoadGovernor.h"
#include "framework/base/UtilSystemInfo.h"

// The system-information singleton. Its constructor works out at once the program name,
// the settings key, the folders (creating the data folder's "conf\" and "log\") and the
// tick base, so they exist before the entry point runs; they do not change afterwards,
// and their getters take no lock. The folder word is "Korrin\Tarq" unless the settings
// key's value "path" (at most 19 characters) replaces it; the Program Files and common
// application data folders are "C:\Program Files" and "C:\ProgramData" of the machine
// root. CreateTmpFileName runs under the singleton's lock (code 8).
class UtilSystemInfoWin : public UtilSystemInfo {
public:
    // The argument is only traced.
    explicit UtilSystemInfoWin(int argument);
    // Ends the load monitor's thread first.
    ~UtilSystemInfoWin() override;

    // The load monitor's thread calls; the rest belongs to the load monitor and frame-rate
    // governance, which share the lock with CreateTmpFileName.
    bool ThreadCall(int kind) override;
    int GetCpuTime() override;
    int GetWorkRatio(bool priority) override;
    bool SetRateAmountClientMax(int fps) override;
    bool AddClient(unsigned key) override;
    bool DeleteClient(unsigned key) override;
    int SetRateAndGetRatioClient(unsigned key, int rate, int ignored) override;
    bool FrameCountClient(int ignored) override;
    bool SetRateAmountServerMax(int fps, bool priority) override;
    bool AddServer(unsigned key) override;
    bool DeleteServer(unsigned key) override;
    int SetRateAndGetRatioServer(unsigned key, int rate, bool priority) override;
    bool FrameCountServer(int ignored) override;
    int GetConfValue(const char* name, int defaultValue, int minimum, int maximum) override;
    int GetTickTime() override;
    BaseString CreateTmpFileName() override;
    BaseString GetConfPath() override;
    BaseString GetDataPath() override;
    BaseString GetProgramName(bool full) override;
    // Call it before other threads read the code (the program start does).
    void SetProductCode(const char* code) override;
    const char* GetProductCode() override;

private:
    void init(int argument);

    BaseLog m_log;
    UtilLoadGovernor m_governor{this, GetMutex(), m_log};
    std::string m_settingsKey;
    std::string m_logPath;
    std::string m_confPath;
    std::string m_dataPath;
    std::string m_modulePath;
    std::string m_programName;
    uint32_t m_tickBase = 0;
    std::string m_productCode = "vlem2";
};
