#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/base/BaseString.h"
#include "framework/values/UtilValue.h"
#include "framework/values/UtilValues.h"

// Checks for interface handles and accessors: each operation is called once on an object
// without body (or singleton), where it must answer its fixed default and reach nothing,
// and once on an object with a recording body, where it must answer the body's answer and
// hand the body exactly the arguments the caller gave.
namespace forwarding {

// What recording bodies were asked, one line per call.
class CallLog {
public:
    static void Add(std::string call) {
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().push_back(std::move(call));
    }
    // The lines since the last Take, joined by ";".
    static std::string Take() {
        std::lock_guard<std::mutex> guard(Mutex());
        std::string joined;
        for (const std::string& line : Lines()) joined += (joined.empty() ? "" : ";") + line;
        Lines().clear();
        return joined;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
};

inline std::string Text(bool value) { return value ? "true" : "false"; }
inline std::string Text(int value) { return std::to_string(value); }
inline std::string Text(float value) { return std::to_string(value); }
inline std::string Text(const char* text) { return text ? "'" + std::string(text) + "'" : "null"; }
inline std::string Text(const BaseString& text) {
    return text.IsNull() ? "no body" : "'" + text.ToStdString() + "'";
}
inline std::string Text(const UtilValue& value) {
    return value.IsNull() ? "no body" : "value '" + std::string(value.GetStringPtr()) + "'";
}
inline std::string Text(const UtilValues& tree) { return tree.IsNull() ? "no body" : "tree"; }
// Any other handle: whether it holds a body.
template <class H>
std::string Text(const H& handle) {
    return handle.IsNull() ? "no body" : "body";
}

template <class H>
struct Case {
    const char* name;
    std::function<std::string(H&)> call;
    std::string withoutBody;  // the answer of the object without body or singleton
    std::string withBody;     // the answer through the recording body
    std::string forwarded;    // what the body recorded; empty when nothing may reach it
};

template <class H>
void Check(H& withoutBody, H& withBody, const std::vector<Case<H>>& cases) {
    CallLog::Take();
    for (const Case<H>& c : cases) {
        EXPECT_EQ(c.call(withoutBody), c.withoutBody) << c.name << " without body";
        EXPECT_EQ(CallLog::Take(), "") << c.name << " without body";
        EXPECT_EQ(c.call(withBody), c.withBody) << c.name << " with body";
        EXPECT_EQ(CallLog::Take(), c.forwarded) << c.name << " with body";
    }
}

}  // namespace forwarding
