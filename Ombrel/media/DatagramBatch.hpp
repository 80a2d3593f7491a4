#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <span>

namespace ombrel {

// Hands datagrams to a UDP socket in order, many per system call. Safe to call from any thread
// while the socket stays open. When the socket's send buffer is full it waits for room, but no
// longer than `patience` in all, and then drops the rest: a frame's datagrams are worth a short
// wait, a stalled network is not worth a stalled encoder. A datagram the kernel refuses for another
// reason (no route, too large) is skipped. Returns how many datagrams the kernel took.
//
// `to` is the peer of an unconnected socket, or null for a connected one.
std::size_t sendDatagramBatch(int fd, const sockaddr* to, socklen_t toLength, std::span<const Bytes> datagrams,
                              std::chrono::milliseconds patience = std::chrono::milliseconds(100));

} // namespace ombrel
