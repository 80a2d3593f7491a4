/*
 * Turns an HEVC Annex B stream into length-prefixed units, setting the parameter sets aside and
 * dropping user data SEI.
 */
#include "Velvane/platform/linux/HEVCBitstream.hpp"

#include "Ombrel/coding/ByteOrder.hpp"

namespace velvane {

// The spans point into `annexB` and are valid only as long as its bytes. Anything before the first
// start code is skipped: 00 00 00 01 AA 00 00 01 BB gives AA and BB.
std::vector<std::span<const std::uint8_t>> HEVCBitstream::units(std::span<const std::uint8_t> annexB) {
    std::vector<std::span<const std::uint8_t>> result;
    const std::size_t n = annexB.size();
    std::size_t i = 0;
    std::size_t start = n; // start of the current unit; n while none
    auto finish = [&](std::size_t end) {
        if (start >= end) return;
        // Trailing zero bytes belong to the next start code.
        while (end > start && annexB[end - 1] == 0) --end;
        if (end > start) result.push_back(annexB.subspan(start, end - start));
    };
    while (i + 2 < n) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            finish(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    finish(n);
    return result;
}

bool HEVCBitstream::isUserDataSEI(std::span<const std::uint8_t> unit) {
    if (typeOf(unit) != prefix_sei || unit.size() < 3) return false;
    // The payload type follows the two-byte unit header, each 0xff adding 255: 05 means 5, FF 05
    // means 260.
    std::size_t at = 2;
    int payloadType = 0;
    while (at < unit.size() && unit[at] == 0xff) {
        payloadType += 255;
        ++at;
    }
    if (at >= unit.size()) return false;
    payloadType += unit[at];
    return payloadType == 5;
}

HEVCBitstream::Sample HEVCBitstream::sample(std::span<const std::uint8_t> annexB) {
    Sample out;
    out.data.reserve(annexB.size() + 16);
    for (auto unit : units(annexB)) {
        const int type = typeOf(unit);
        if (type == vps) {
            // Assigning replaces, so the last set of each kind wins.
            out.vps.assign(unit.begin(), unit.end());
        } else if (type == sps) {
            out.sps.assign(unit.begin(), unit.end());
        } else if (type == pps) {
            out.pps.assign(unit.begin(), unit.end());
        } else if (!isUserDataSEI(unit)) {
            // The BLA, IDR and CRA types are adjacent in HEVC's numbering, so one range covers
            // them.
            if (type >= bla_w_lp && type <= cra) out.isKeyframe = true;
            ombrel::appendUInt32BigEndian(out.data, static_cast<std::uint32_t>(unit.size()));
            out.data.insert(out.data.end(), unit.begin(), unit.end());
        }
    }
    return out;
}

} // namespace velvane
