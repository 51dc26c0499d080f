#pragma once

// A tuning value of a program: its registry name under the program's "conf" key with its default
// and the range a read is clamped to. Each program keeps its values in one table of these.
struct UtilTuningValue {
    const char* name;
    int defaultValue;
    int minimum;
    int maximum;

    // UtilSystemInfo::GetConfValue of the value: reads the registry on every call.
    int Read() const;
};
