#pragma once

#include <cstdint>

// The reservation states of a unit's audio input and serial ports, one scale for both, kept in
// the unit record: the HTTP control session sets them from the device's replies, the audio and
// serial service objects poll them and drive the others, the tunnel sessions use a reserved one.
struct ComPexaReservation {
    enum State : int32_t {
        kInitial = 0,
        kUnauthorized = 1,      // refused for authorisation
        kNotReserved = 2,       // not reserved: ask again
        kRequested = 3,         // the reservation request was sent
        kRefused = 4,           // "403 Forbidden" to the reservation
        kReleaseRequested = 5,  // the release request was sent
        kReserved = 6,
        kConnecting = 7,     // the tunnel connects
        kConnectFailed = 8,  // the connection to the device failed or was lost
        kInUse = 9,          // the tunnel is up: reserved and ready to send
        kReleaseInUse = 13,  // release while in use requested
        kReleaseRefused = 14,
        kReleased = 15,  // released after use
    };
};
