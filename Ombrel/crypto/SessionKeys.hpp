#pragma once

#include "Ombrel/crypto/SessionKey.hpp"

namespace ombrel {

// The keys of one connection, from this end's point of view: each end's send keys are the peer's
// receive keys. Handed to the connection's owner with its ready event and on to the media path.
struct SessionKeys {
    SessionKey controlSend;    // seals this end's control frames
    SessionKey controlReceive; // opens the peer's control frames
    SessionKey mediaSend;      // seals this end's media datagrams
    SessionKey mediaReceive;   // opens the peer's media datagrams

    bool operator==(const SessionKeys&) const = default;
};

} // namespace ombrel
