#pragma once

namespace velvane {

// How far the granted seal has entered (0 = gone, 1 = in) turned into its look: with reduced
// motion it only fades, otherwise it also grows from 0.3.
struct SealLook {
    double scale;
    double opacity;
};

inline SealLook sealLook(double progress, bool reduceMotion) {
    if (reduceMotion) {
        return {1, progress};
    }
    return {0.3 + 0.7 * progress, progress};
}

} // namespace velvane
