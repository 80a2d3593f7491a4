// Cost of reading JSON text whose shape an outside peer chooses: the time per byte must stay flat
// as an object grows (a reader that looks up every new member among the earlier ones does not),
// and what the parsed document occupies stays within a fixed cost per value.

#include "Ombrel/coding/Json.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace ombrel;

namespace {

std::string objectOfDistinctKeys(std::int64_t members) {
    std::string text = "{";
    for (std::int64_t i = 0; i < members; ++i) {
        if (i) text += ',';
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

void parseObject(benchmark::State& state) {
    const std::string text = objectOfDistinctKeys(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseJson(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

// 1 MiB of members is about 70,000 keys; the largest case stays under the value limit.
BENCHMARK(parseObject)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

// A whole frame of the smallest values is refused once the value limit is reached, after reading
// only the first part of the text.
void refuseFrameOfEmptyObjects(benchmark::State& state) {
    std::string text = "[{}";
    while (text.size() < 12 * 1024 * 1024) text += ",{}";
    text += "]";
    for (auto _ : state) {
        try {
            parseJson(text);
        } catch (const DecodingError&) {
        }
    }
}
BENCHMARK(refuseFrameOfEmptyObjects)->Unit(benchmark::kMillisecond);

} // namespace
