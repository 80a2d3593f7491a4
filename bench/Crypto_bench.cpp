// Sealing and opening throughput of the secure channel, to set beside `openssl speed -evp
// aes-256-gcm` on the same machine. 1,140 bytes is the largest video chunk datagram; 16 and 64 KiB
// stand for control frames and bulk file chunks. The key schedule is measured beside the OpenSSL
// operations it cannot do without, in the same run.

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/KeySchedule.hpp"
#include "Ombrel/crypto/Opener.hpp"
#include "Ombrel/crypto/Sealer.hpp"

#include <benchmark/benchmark.h>

#include "OpenSSLScheduleFloor.hpp"

#include <chrono>
#include <vector>

using namespace ombrel;

namespace {

SessionKey benchKey() {
    std::array<std::uint8_t, 32> raw;
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return SessionKey(raw);
}

// The reused sealer writing into a buffer the caller owns: the path for frames and datagrams.
void BM_SealReused(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Sealer sealer(benchKey());
    Bytes plaintext(size, 0x5a);
    Bytes out(Sealer::sealedSize(size));
    std::uint64_t counter = 0;
    for (auto _ : state) {
        sealer.seal(plaintext, counter++, {}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_OpenReused(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const SessionKey key = benchKey();
    const Bytes sealed = Sealer(key).seal(Bytes(size, 0x5a), 9);
    Opener opener(key);
    Bytes out(size);
    for (auto _ : state) {
        opener.open(sealed, 9, {}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The one-shot functions: a fresh context and key expansion per call, and a new output vector.
void BM_SealOneShot(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const SessionKey key = benchKey();
    Bytes plaintext(size, 0x5a);
    std::uint64_t counter = 0;
    for (auto _ : state) benchmark::DoNotOptimize(seal(plaintext, key, counter++));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_OpenOneShot(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const SessionKey key = benchKey();
    const Bytes sealed = seal(Bytes(size, 0x5a), key, 9);
    for (auto _ : state) benchmark::DoNotOptimize(openSealed(sealed, key.data(), 9));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Media datagrams authenticate their 16-byte header.
void BM_SealReusedWithHeader(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Sealer sealer(benchKey());
    Bytes plaintext(size, 0x5a);
    Bytes header(16, 0x01);
    Bytes out(Sealer::sealedSize(size));
    std::uint64_t counter = 0;
    for (auto _ : state) {
        sealer.seal(plaintext, counter++, header, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_KeySchedule(benchmark::State& state) {
    const StaticIdentity phone = StaticIdentity::generate();
    const StaticIdentity mac = StaticIdentity::generate();
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
    const X25519PrivateKey peerEphemeral = X25519PrivateKey::generate();
    const Bytes clientHello(300, '{');
    const Bytes serverHello(300, '}');
    for (auto _ : state) {
        benchmark::DoNotOptimize(deriveSessionKeys(KeyScheduleRole::client, phone, ephemeral, mac.publicKey(),
                                                   peerEphemeral.publicKey(), clientHello, serverHello));
    }
}

// The schedule and its floor, alternated within each iteration so that both see the same machine;
// the reported time is the schedule's. Counters: "schedule_us", "openssl_us", "ratio". With
// `returning` the host is always the same, so the phone's identity has the agreement of the two
// long-term keys kept, as on a reconnect; without it the phone meets more hosts in turn than it
// keeps agreements for, so each schedule does that agreement too, as on a first connect. The floor
// does both agreements every time.
void BM_KeyScheduleBesideOpenSSL(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const bool returning = state.range(0) != 0;
    const StaticIdentity phone = StaticIdentity::generate();
    std::vector<StaticIdentity> hosts;
    for (std::size_t i = 0; i < (returning ? 1 : StaticIdentity::keptAgreements + 1); ++i)
        hosts.push_back(StaticIdentity::generate());
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
    const X25519PrivateKey peerEphemeral = X25519PrivateKey::generate();
    const Bytes clientHello(300, '{');
    const Bytes serverHello(300, '}');
    Bytes hellos(clientHello);
    hellos.insert(hellos.end(), serverHello.begin(), serverHello.end());
    OpenSSLScheduleFloor floor(ephemeral, phone.privateKey(), peerEphemeral, hosts.front().privateKey());
    std::array<std::uint8_t, 128> floorOut{};
    double scheduleSeconds = 0;
    double floorSeconds = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& host = hosts[next];
        next = (next + 1) % hosts.size();
        const auto a = Clock::now();
        benchmark::DoNotOptimize(deriveSessionKeys(KeyScheduleRole::client, phone, ephemeral, host.publicKey(),
                                                   peerEphemeral.publicKey(), clientHello, serverHello));
        const auto b = Clock::now();
        floor.run(hellos, floorOut);
        benchmark::DoNotOptimize(floorOut.data());
        const auto c = Clock::now();
        const double schedule = std::chrono::duration<double>(b - a).count();
        state.SetIterationTime(schedule);
        scheduleSeconds += schedule;
        floorSeconds += std::chrono::duration<double>(c - b).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["schedule_us"] = scheduleSeconds / n * 1e6;
    state.counters["openssl_us"] = floorSeconds / n * 1e6;
    state.counters["ratio"] = floorSeconds > 0 ? scheduleSeconds / floorSeconds : 0;
}

} // namespace

BENCHMARK(BM_SealReused)->Arg(1140)->Arg(16 * 1024)->Arg(64 * 1024);
BENCHMARK(BM_OpenReused)->Arg(1140)->Arg(16 * 1024)->Arg(64 * 1024);
BENCHMARK(BM_SealOneShot)->Arg(1140)->Arg(16 * 1024)->Arg(64 * 1024);
BENCHMARK(BM_OpenOneShot)->Arg(1140)->Arg(16 * 1024)->Arg(64 * 1024);
BENCHMARK(BM_SealReusedWithHeader)->Arg(1140);
BENCHMARK(BM_KeySchedule);
BENCHMARK(BM_KeyScheduleBesideOpenSSL)->ArgName("returning")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
