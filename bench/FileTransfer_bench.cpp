// Rate of one 1 GB file (QUORIN_BENCH_FILE_MB sets another size) sent over a loopback control connection (sealed, windowed, saved into a
// Downloads folder and synced), beside a plain TCP copy of the same bytes in the same run (file
// read in 64 KB blocks, written to a socket, read and written to a file, synced). Counters:
// "file_MBps", "tcp_MBps" and "ratio" (file transfer rate / plain TCP rate).

#include "support/FileTransferPeers.hpp"
#include "support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

using namespace ombrel;
using namespace ombrel::testing;
using WallClock = std::chrono::steady_clock;

namespace {

// Worked out once, before main runs. The variable counts units of 2^20 bytes, so "100" gives
// 104,857,600. An unset variable, zero or text that is not a number ends up as 2^30 bytes.
const std::uint64_t kFileSize = [] {
    const char* megabytes = std::getenv("QUORIN_BENCH_FILE_MB");
    const std::uint64_t size = megabytes ? std::strtoull(megabytes, nullptr, 10) << 20 : 1ull << 30;
    return size > 0 ? size : 1ull << 30;
}();
constexpr std::size_t kBlock = 65'536;

// The fixed seed gives the same content in every run. Every size is a multiple of 2^20, which is
// 16 blocks, so writing whole blocks never overshoots it. The stream is closed on return, so the
// file is complete before it is read.
std::filesystem::path makeSource(const TemporaryFolder& folder) {
    const auto path = folder / "source.bin";
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(kBlock / sizeof(std::uint64_t));
    for (std::uint64_t written = 0; written < kFileSize; written += kBlock) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), kBlock);
    }
    return path;
}

// The phone comes first because the host needs its public key, and the phone then needs the host's
// port and key. The clock starts only once they are connected, and a missing end or any end but
// Saved throws instead of yielding a time.
double sendOverControlConnection(const std::filesystem::path& source, const std::filesystem::path& downloads) {
    FileSendingPhone phone;
    FileReceivingHost host(downloads, phone.publicKey());
    if (!phone.connect(host.port(), host.publicKey())) throw std::runtime_error("no control connection");
    const auto start = WallClock::now();
    phone.send(1, source);
    const auto end = phone.waitForEnd(1, std::chrono::minutes(10));
    const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
    if (!end || !std::holds_alternative<FileSender::Saved>(*end)) throw std::runtime_error("the transfer failed");
    // Frees the name for the next iteration, which sends the same source into the same folder. The
    // time is already taken.
    std::filesystem::remove(downloads / source.filename());
    return seconds;
}

// A write may accept less than it was given, so this goes on from where it stopped: if 40,000 of
// 65,536 bytes are taken, the next call offers the remaining 25,536.
void writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) throw std::runtime_error("write failed");
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

double copyOverPlainTCP(const std::filesystem::path& source, const std::filesystem::path& target) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at zero, so the system picks a free one, and getsockname writes it back
    // into the address that connect uses below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen");
    }
    const auto start = WallClock::now();
    // Captures the listener and target by reference, which holds because the thread is joined
    // before this function returns.
    std::thread receiver([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> buffer(kBlock);
        // Ends when read returns zero, which happens once the sending side has shut down its half
        // of the connection.
        for (ssize_t n; (n = ::read(connection, buffer.data(), buffer.size())) > 0;) {
            writeAll(out, buffer.data(), static_cast<std::size_t>(n));
        }
        ::fsync(out);
        ::close(out);
        ::close(connection);
    });
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Can succeed before the thread reaches accept, because the socket is already listening and
    // the system queues the connection.
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buffer(kBlock);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
        writeAll(socket, buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(in);
    ::shutdown(socket, SHUT_WR);
    // Must follow the shutdown, or the receiver would go on waiting for data. Joining before the
    // clock is read puts the receiver's sync inside the measured time.
    receiver.join();
    const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
    ::close(socket);
    ::close(listener);
    std::filesystem::remove(target);
    return seconds;
}

// Both ways run in each iteration over one source file, made before the loop, so they meet similar
// machine conditions. Only the control connection's time becomes the iteration time; the plain
// copy shows up in the counters alone.
void BM_FileTransferBesidePlainTCP(benchmark::State& state) {
    TemporaryFolder outgoing{"bench-outgoing"};
    TemporaryFolder downloads{"bench-downloads"};
    const auto source = makeSource(outgoing);
    double fileSeconds = 0;
    double tcpSeconds = 0;
    for (auto _ : state) {
        const double seconds = sendOverControlConnection(source, downloads.path());
        state.SetIterationTime(seconds);
        fileSeconds += seconds;
        tcpSeconds += copyOverPlainTCP(source, downloads / "plain.bin");
    }
    // Decimal megabytes: two iterations of 2^30 bytes make about 2,147.5. If the transfers took 2
    // seconds in total and the copies 1, the rates are about 1,073.7 and 2,147.5 and the ratio is
    // 0.5.
    const double megabytes = double(kFileSize) * double(state.iterations()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(kFileSize) * state.iterations());
    state.counters["file_MBps"] = megabytes / fileSeconds;
    state.counters["tcp_MBps"] = megabytes / tcpSeconds;
    state.counters["ratio"] = tcpSeconds > 0 ? (megabytes / fileSeconds) / (megabytes / tcpSeconds) : 0;
}

} // namespace

// Manual time makes the framework use the value given to SetIterationTime, which leaves the plain
// copy out. The count is fixed at two, so the library does not choose its own.
BENCHMARK(BM_FileTransferBesidePlainTCP)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
