// Reliable-stream goodput: on a simulated 50 Mbit/s link with a 40 ms round trip under loss (in
// virtual time, as a fraction of the link rate), and on real loopback UDP beside a plain TCP
// stream carrying the same bytes and a plain blast of 1,200-byte datagrams (sendmmsg / recvmmsg,
// no reliability, no flow control): the stream's reference.

#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/LoopbackTransfer.hpp"
#include "support/StreamTransfer.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// Measures how fast bulk data moves over the reliable stream and over two yardsticks. The
// simulated run works in virtual time and divides the achieved rate by linkRate; the three
// loopback runs move about loopbackBytes in real time and hand their own measured span to
// SetIterationTime, so time outside that span stays out of the figure. A failed or damaged
// transfer of the stream or of TCP skips the benchmark instead of reporting a rate, while the
// datagram blast accepts loss.
constexpr double linkRate = 50e6;
constexpr std::uint64_t simulatedBytes = 20'000'000;
constexpr std::uint64_t loopbackBytes = 100'000'000;

void BM_SimulatedLinkGoodput(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100;
    double fraction = 0, virtualSeconds = 0;
    std::int64_t resent = 0;
    for (auto _ : state) {
        StreamTransfer::Options options;
        options.bytesAToB = simulatedBytes;
        SimulatedLink::Conditions link;
        link.bitsPerSecond = linkRate;
        // One way; both directions use it, which makes the 40 ms round trip. 50 Mbit/s for 40 ms
        // is 2 Mbit, the 250,000 bytes of the queue below.
        link.delay = 20ms;
        link.queueLimitBytes = 250'000; // one bandwidth-delay product
        link.lossRate = loss;
        link.seed = 11;
        options.aToB = link;
        options.bToA = link;
        // A seed of its own keeps the two directions from losing the same packets in step, and
        // fixed seeds keep runs comparable.
        options.bToA.seed = 12;
        auto result = StreamTransfer::run(options);
        if (!result.failure.empty() || !result.b.allReceivedAt) {
            state.SkipWithError(result.failure.c_str());
            return;
        }
        virtualSeconds = toSeconds(*result.b.allReceivedAt);
        // Had the last byte arrived after 4 virtual seconds, this would be 160 Mbit / 4 s / 50
        // Mbit/s = 0.8.
        fraction = static_cast<double>(simulatedBytes) * 8 / virtualSeconds / linkRate;
        resent = result.a.statistics.retransmittedSegments;
    }
    state.counters["goodput_of_link"] = fraction;
    state.counters["goodput_Mbit_s"] = fraction * linkRate / 1e6;
    state.counters["virtual_s"] = virtualSeconds;
    state.counters["resent_segments"] = static_cast<double>(resent);
}
// The arguments are loss in percent. The time column shows how long the simulation ran, not the
// transfer; the virtual_s counter has that.
BENCHMARK(BM_SimulatedLinkGoodput)->Arg(0)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LoopbackReliableStream(benchmark::State& state) {
    ThreadPool pool(4);
    double seconds = 0;
    for (auto _ : state) {
        auto result = LoopbackTransfer::run(pool, loopbackBytes);
        if (!result.failure.empty()) {
            state.SkipWithError(result.failure.c_str());
            return;
        }
        state.SetIterationTime(result.seconds);
        seconds += result.seconds;
        state.counters["resent_segments"] = static_cast<double>(result.sender.retransmittedSegments);
    }
    // Over all iterations, like the blast's.
    state.counters["MB_per_s"] = static_cast<double>(loopbackBytes) * static_cast<double>(state.iterations()) / 1e6 / seconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * loopbackBytes));
}
BENCHMARK(BM_LoopbackReliableStream)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LoopbackTCP(benchmark::State& state) {
    for (auto _ : state) {
        asio::io_context context;
        asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        asio::ip::tcp::socket client(context), server(context);
        // The listening socket's backlog completes the connect before accept() is called, so one
        // thread can do both.
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
        client.set_option(asio::ip::tcp::no_delay(true));
        bool ok = true;
        auto start = std::chrono::steady_clock::now();
        // Writing needs a thread of its own: once the socket buffers are full, write blocks until
        // somebody reads.
        std::thread writer([&] {
            std::uint64_t written = 0;
            Bytes chunk(64 * 1024);
            while (written < loopbackBytes) {
                // 100,000,000 bytes are 1,525 chunks of 65,536 and a last one of 57,600.
                std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), loopbackBytes - written));
                // The pattern follows the offset in the stream, so the reader can notice bytes
                // that are damaged or out of place, not just a wrong total.
                LoopbackTransfer::fillPattern(written, std::span(chunk).first(size));
                asio::write(client, asio::buffer(chunk.data(), size));
                written += size;
            }
            // Ends the sending side only; the reader's loop stops on the end-of-file error this
            // causes.
            client.shutdown(asio::ip::tcp::socket::shutdown_send);
        });
        std::uint64_t received = 0;
        Bytes buffer(1 << 20);
        for (;;) {
            std::error_code error;
            std::size_t n = server.read_some(asio::buffer(buffer), error);
            ok &= LoopbackTransfer::matchesPattern(received, std::span(buffer).first(n));
            received += n;
            if (error) break;
        }
        auto end = std::chrono::steady_clock::now();
        writer.join();
        if (!ok || received != loopbackBytes) {
            state.SkipWithError("TCP transfer damaged");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * loopbackBytes));
}
BENCHMARK(BM_LoopbackTCP)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same bytes as fast as the kernel moves 1,200-byte datagrams: one thread sends batches of 64
// with sendmmsg, the receiver takes batches of 64 with recvmmsg into buffers it reuses. Datagrams
// the receiver is too slow for are lost; the rate counts what arrived, from the first datagram to
// the last.
void BM_LoopbackDatagramBlast(benchmark::State& state) {
    constexpr std::size_t datagramSize = 1200;
    constexpr std::size_t batch = 64;
    // Rounds down to 83,333 datagrams, 400 bytes short of loopbackBytes; the rate uses the bytes
    // that arrived, so the gap does not matter.
    const std::uint64_t datagrams = loopbackBytes / datagramSize;
    double arrived = 0, seconds = 0;
    for (auto _ : state) {
        const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        int size = 1 << 20;
        ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
        ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);

        std::thread blast([&] {
            std::vector<std::uint8_t> payload(datagramSize * batch, 0x5A);
            std::array<mmsghdr, batch> messages{};
            std::array<iovec, batch> pieces{};
            // The headers are filled once: sendmmsg changes only msg_len in them, and the sender
            // is connected, so no address is needed.
            for (std::size_t i = 0; i < batch; ++i) {
                pieces[i] = {payload.data() + i * datagramSize, datagramSize};
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            for (std::uint64_t sent = 0; sent < datagrams;) {
                const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(batch, datagrams - sent));
                const int n = ::sendmmsg(sender, messages.data(), count, 0);
                // The kernel may take fewer than count, and a failed call takes none, so sent
                // moves only by what went out. When full batches go through, the last has 5, as
                // 83,333 = 1,302 x 64 + 5.
                if (n > 0) sent += static_cast<std::uint64_t>(n);
            }
        });
        // 2,048 bytes a slot leave room for the 1,200 of a datagram, so none is cut and msg_len is
        // its full size.
        std::vector<std::uint8_t> buffers(2048 * batch);
        std::array<mmsghdr, batch> messages{};
        std::array<iovec, batch> pieces{};
        for (std::size_t i = 0; i < batch; ++i) {
            pieces[i] = {buffers.data() + i * 2048, 2048};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::uint64_t received = 0;
        std::chrono::steady_clock::time_point first, last;
        for (;;) {
            pollfd waiter{receiver, POLLIN, 0};
            // Loss hides the true end, so 200 ms of silence is taken for it. That wait is not
            // charged, because last was set when the final batch came in.
            if (::poll(&waiter, 1, 200) <= 0) break; // the blast is over
            const int n = ::recvmmsg(receiver, messages.data(), batch, MSG_DONTWAIT, nullptr);
            if (n <= 0) continue;
            if (received == 0) first = std::chrono::steady_clock::now();
            for (int i = 0; i < n; ++i) received += messages[static_cast<std::size_t>(i)].msg_len;
            last = std::chrono::steady_clock::now();
        }
        blast.join();
        ::close(sender);
        ::close(receiver);
        const double iterationSeconds = std::chrono::duration<double>(last - first).count();
        state.SetIterationTime(iterationSeconds);
        state.counters["arrived_MB"] = static_cast<double>(received) / 1e6;
        arrived += static_cast<double>(received);
        seconds += iterationSeconds;
    }
    // Total bytes over total seconds, so a longer iteration weighs more, unlike in a mean of three
    // rates.
    state.counters["MB_per_s"] = arrived / 1e6 / seconds;
}
BENCHMARK(BM_LoopbackDatagramBlast)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
