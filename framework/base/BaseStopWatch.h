#pragma once

#include "framework/base/BaseHandle.h"
#include "framework/base/BaseString.h"

// A stop-watch: a value handle over a BaseStopWatchWin body made by BaseStopWatchFactory
// (index 0; the creation argument is ignored). It measures only while its logger, named
// by SetName, is at level 6 or more (the registry value of its name); otherwise In, Out
// and Mark cost one level query and take no lock.
//
// In and Out bracket an operation: rate of In, interval between Ins, duration from In to
// Out. Mark(position) records passes through up to 16 numbered points (0..15). About every
// ten seconds the call that closes the period writes a summary at DEBUG through the
// logger (code 0, the name as text). Statistics are sums, counts, minimums and maximums
// only. Without body nothing happens and SetName answers false.
class BaseStopWatch : public BaseHandle<BaseStopWatch> {
public:
    using Family = BaseHandle<BaseStopWatch>;

    // A new stop-watch (kHandleNewValue: a value handle, kHandleReference: a reference handle,
    // kHandleNull: no body).
    explicit BaseStopWatch(int argument = 0, int typeIndex = 0, BaseHandleHow how = kHandleNewValue)
        : Family(argument, typeIndex, how) {}
    BaseStopWatch(const BaseStopWatch& h) : Family(h) {}
    BaseStopWatch(const BaseStopWatch& h, BaseHandleHow how) : Family(h, how) {}
    BaseStopWatch(BaseStopWatch&& h) noexcept : Family(std::move(h)) {}

    // A copy is a fresh, unnamed stop-watch: nothing of the source is copied.
    virtual BaseStopWatch& operator=(const BaseStopWatch& h);

    // Stores the name and names the logger (which reads its registry level); the
    // logger's answer.
    virtual bool SetName(const BaseString& name);
    virtual void In();
    virtual void Out();
    // Positions outside 0..15 are ignored.
    virtual void Mark(int position);
    // Starts a new report period and clears the mark statistics (not the In statistics).
    virtual void Reset();

protected:
    explicit BaseStopWatch(BaseBodyTag) : Family(BaseBodyTag{}) {}
};

using BaseStopWatchFactory = BaseFactory<BaseStopWatch>;
