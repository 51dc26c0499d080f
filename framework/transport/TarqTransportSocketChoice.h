#pragma once

// Which transport body, with which init argument (the thread mode of the text-packet bodies), a
// connection gets: a per-program decision from tuning values, for accepted connections and for
// each kind of client session. With no tuning values set, an accepted connection gets the
// text-packet layer in mode 4, a property or control client the text-packet layer in mode 0 and
// a stream client the text-packet layer in mode 2.
struct TarqTransportSocketChoice {
    // Index of the transport table (TarqTransportSocket::TYPE_...).
    int typeIndex;
    // Init argument given to the table.
    int argument;

    friend bool operator==(const TarqTransportSocketChoice&, const TarqTransportSocketChoice&) = default;
};

enum class TarqClientSessionKind { kProperty, kControl, kStream };

// The body of an accepted connection for the value of "TarqServerSocket.transportSocketType":
// 1 to 5 the text-packet layer with 0 to 4, 6 and 7 the fused socket with 0 and 1, any other
// value the text-packet layer with 0.
TarqTransportSocketChoice ChooseAcceptedTransport(int type);

// The transport type of a client session: its start value (1 for property and control, 3 for
// stream), replaced by a non-zero initialisation argument, then by the tuning value
// "TarqClientSessionProperty.transportSocketType", "TarqClientSessionControl.transportSocketType"
// (0 to 3) or "TarqClientSessionStream.transportSocketType" (0 to 6) when that is set and not 0.
// Reads the registry once.
int ClientTransportType(TarqClientSessionKind kind, int initArgument);

// The body for a client session's transport type. Property and control: 1 and 2 the text-packet
// layer with 0 and 1, 3 and 4 the fused socket with 0 and 1. Stream: 1 to 4 the text-packet layer
// with 0 to 3, 5 and 6 the fused socket with 0 and 1. Any other type: the text-packet layer with 0.
TarqTransportSocketChoice ChooseClientTransport(TarqClientSessionKind kind, int type);
