/*
 * Passes stop-watch calls on to the body, whose overrides do the measuring; the null check before
 * each call is what makes a handle without body harmless.
 */
#include "framework/base/BaseStopWatch.h"

BaseStopWatch& BaseStopWatch::operator=(const BaseStopWatch& h) {
    CopyAssign(h);
    return *this;
}

bool BaseStopWatch::SetName(const BaseString& name) { return GetBody() && GetBody()->SetName(name); }

void BaseStopWatch::In() {
    if (GetBody()) GetBody()->In();
}

void BaseStopWatch::Out() {
    if (GetBody()) GetBody()->Out();
}

void BaseStopWatch::Mark(int position) {
    if (GetBody()) GetBody()->Mark(position);
}

void BaseStopWatch::Reset() {
    if (GetBody()) GetBody()->Reset();
}
