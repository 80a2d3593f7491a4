#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velvane {

// The few HEVC bitstream operations the encoder's output needs: splitting a start-code stream into
// NAL units, picking out the parameter sets and rewriting the rest as length-prefixed units.
class HEVCBitstream {
public:
    enum NalType : int {
        bla_w_lp = 16, idr_w_radl = 19, idr_n_lp = 20, cra = 21, vps = 32, sps = 33, pps = 34, prefix_sei = 39,
    };

    struct Sample {
        ombrel::Bytes data; // each unit behind a 4-byte big-endian length
        bool isKeyframe = false;
        // Parameter sets found in the stream, by type; empty when the stream carried none.
        ombrel::Bytes vps, sps, pps;
    };

    // The NAL units of an Annex B stream, without their start codes.
    static std::vector<std::span<const std::uint8_t>> units(std::span<const std::uint8_t> annexB);
    static int typeOf(std::span<const std::uint8_t> unit) { return unit.empty() ? -1 : (unit[0] >> 1) & 0x3f; }
    // An SEI unit whose first message is unregistered user data: what encoders use to sign their
    // stream with their version and options.
    static bool isUserDataSEI(std::span<const std::uint8_t> unit);
    // Rewrites one access unit: parameter sets are taken out (into the result's fields), the
    // encoder's user-data SEI dropped, everything else kept in order.
    static Sample sample(std::span<const std::uint8_t> annexB);
};

} // namespace velvane
