#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

// A connected HTTP control session of the given kind that takes a device's bytes as the socket
// would hand them over: reads of 1 to kRecvSize bytes, their sizes drawn from the seed.
template <class Session>
class HttpCtrlReadFeeder : public Session {
public:
    HttpCtrlReadFeeder(const char* address, int id, const char* service, ComPexaUnitInfo* unit) {
        this->Init(address, 80, id, service, unit);
        this->InitInstance();
        this->m_state = Session::kConnected;
    }
    void Feed(std::string_view input, uint32_t seed) {
        for (size_t done = 0; done < input.size();) {
            seed = seed * 214013u + 2531011u;
            const size_t n = std::min<size_t>(1 + (seed >> 16) % Session::kRecvSize, input.size() - done);
            std::memcpy(this->m_pRecvBuffer.get(), input.data() + done, n);
            this->m_recvLength = static_cast<int32_t>(n);
            this->ReadData();
            done += n;
        }
    }
};
