#pragma once

#include "framework/base/BaseAccessor.h"
#include "framework/base/BaseString.h"

// Accessor of the system-information singleton UtilSystemInfoWin (index 0 of
// UtilSystemInfoFactory): who and where the program is, its tuning values, a millisecond
// time base, unique temporary file names and the product code. Made on the stack where
// needed; it holds no count on the singleton. Without singleton the operations answer 0,
// an empty text, or do nothing.
class UtilSystemInfo : public BaseAccessor<UtilSystemInfo> {
public:
    // The argument is ignored; the singleton is fetched at once.
    explicit UtilSystemInfo(int argument = 0, int typeIndex = 0)
        : BaseAccessor<UtilSystemInfo>(argument, typeIndex) {}

    // The processor-load monitor and the frame-rate governance (UtilLoadGovernor.h).
    virtual int GetCpuTime();
    virtual int GetWorkRatio(bool priority);
    virtual bool SetRateAmountClientMax(int fps);
    virtual bool AddClient(unsigned key);
    virtual bool DeleteClient(unsigned key);
    virtual int SetRateAndGetRatioClient(unsigned key, int rate, int ignored);
    virtual bool FrameCountClient(int ignored);
    virtual bool SetRateAmountServerMax(int fps, bool priority);
    virtual bool AddServer(unsigned key);
    virtual bool DeleteServer(unsigned key);
    virtual int SetRateAndGetRatioServer(unsigned key, int rate, bool priority);
    virtual bool FrameCountServer(int ignored);
    // The 32-bit value `name` under "SOFTWARE\Korrin\Tarq\" + program name + "\conf",
    // clamped (the maximum tested first) to minimum..maximum; the default (clamped too)
    // when the key or value is missing or holds more than 4 bytes. Up to 4 bytes of any
    // registry type are taken as a little-endian signed number ("abc" reads 0x00636261).
    // Reads the registry on every call.
    virtual int GetConfValue(const char* name, int defaultValue, int minimum, int maximum);
    // Milliseconds on the tick count, -120001 at initialisation; wraps like the tick
    // count, so only differences mean anything.
    virtual int GetTickTime();
    // The name of a new, empty file in the log folder ("<counter>-tarq.tmp", mode 0600,
    // created exclusively, up to nine attempts), for the caller to fill and delete; an
    // empty text when none could be made.
    virtual BaseString CreateTmpFileName();
    // The configuration folder: Program Files + "\" + folder word + "\conf\".
    virtual BaseString GetConfPath();
    // The data folder: common application data + "\" + folder word + "\".
    virtual BaseString GetDataPath();
    // The executable's full path when full, else the program name.
    virtual BaseString GetProgramName(bool full);
    // Replaces the product code; null is ignored.
    virtual void SetProductCode(const char* code);
    // The product code: "vlem2" until the program start sets its own.
    virtual const char* GetProductCode();

protected:
    explicit UtilSystemInfo(BaseBodyTag) : BaseAccessor<UtilSystemInfo>(BaseBodyTag{}) {}
};

using UtilSystemInfoFactory = BaseFactory<UtilSystemInfo>;
