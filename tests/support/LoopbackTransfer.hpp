#pragma once

#include "Ombrel/remote/ReliableStream.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ombrel {

class ThreadPool;

// One reliable stream carried over two real UDP sockets on loopback: each end on its own serial
// queue of the pool, segments as encoded stream datagrams. One end writes a generated pattern and
// finishes; the other checks every byte and finishes when it has read the end.
class LoopbackTransfer {
public:
    struct Result {
        std::string failure; // empty when every byte matched and both ends closed cleanly
        std::uint64_t received = 0;
        double seconds = 0; // wall time from the first write to the last byte read
        std::optional<ReliableStreamError> senderError;
        std::optional<ReliableStreamError> receiverError;
        ReliableStream::Statistics sender;
    };

    static Result run(ThreadPool& pool, std::uint64_t bytes, ReliableStream::Configuration configuration = {},
                      std::chrono::seconds timeLimit = std::chrono::seconds(300));

    // The pattern carried: StreamTransfer's pattern repeated with a prime period, so that it is
    // made and checked by copying and comparing blocks rather than byte by byte (at loopback
    // rates a per-byte check would cost as much as the stream being measured).
    static void fillPattern(std::uint64_t offset, std::span<std::uint8_t> bytes);
    // `size` bytes of the pattern from `offset`, made without clearing them first.
    static Bytes pattern(std::uint64_t offset, std::size_t size);
    static bool matchesPattern(std::uint64_t offset, std::span<const std::uint8_t> bytes);
};

} // namespace ombrel
