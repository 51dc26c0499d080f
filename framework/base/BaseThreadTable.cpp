/*
 * Keeps a map of the bodies the base factory makes, so that a tear-down can exit each of them.
 * Create adds a body, Destroy removes it, and ExitAll marks one at a time and calls its Exit
 * without the mutex, because a call still running may create or destroy bodies here. The flags in
 * the map settle who deletes a body released meanwhile.
 */
#include "framework/base/BaseThreadTable.h"

BaseThreadTable::BaseThreadTable(int count) : BaseThreadFactory(count) {}

BaseThread* BaseThreadTable::Create(int index, int argument) {
    BaseThread* body = BaseThreadFactory::Create(index, argument);
    if (body) {
        std::lock_guard<std::mutex> lock(m_bodiesMutex);
        m_bodies[body] = Body{index};
    }
    return body;
}

bool BaseThreadTable::Destroy(int index, BaseThread* body) {
    {
        std::lock_guard<std::mutex> lock(m_bodiesMutex);
        const auto found = m_bodies.find(body);
        if (found != m_bodies.end()) {
            // ExitAll is still using the body, so the deletion is left to it.
            if (found->second.exiting) {
                found->second.destroyPending = true;
                return true;
            }
            m_bodies.erase(found);
        }
    }
    return BaseThreadFactory::Destroy(index, body);
}

void BaseThreadTable::ExitAll() {
    for (;;) {
        BaseThread* body = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_bodiesMutex);
            // Searches from the start each round, as the map may have changed while unlocked.
            for (auto& [candidate, state] : m_bodies) {
                if (state.exited) continue;
                state.exited = true;
                state.exiting = true;
                body = candidate;
                break;
            }
        }
        if (!body) return;
        body->Exit();
        int index = 0;
        bool destroy = false;
        {
            std::lock_guard<std::mutex> lock(m_bodiesMutex);
            const auto found = m_bodies.find(body);
            // The entry still exists: Destroy does not erase it while exiting is set.
            found->second.exiting = false;
            destroy = found->second.destroyPending;
            index = found->second.index;
            if (destroy) m_bodies.erase(found);
        }
        if (destroy) BaseThreadFactory::Destroy(index, body);
    }
}

int BaseThreadTable::GetLiveBodyCount() {
    std::lock_guard<std::mutex> lock(m_bodiesMutex);
    return static_cast<int>(m_bodies.size());
}
