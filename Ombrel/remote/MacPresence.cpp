/*
 * Compares a presence's age with the limit; a time in the future counts as fresh.
 */
#include "Ombrel/remote/MacPresence.hpp"

namespace ombrel {

bool MacPresence::isStale(WallTime now) const {
    if (!updatedAt) return true;
    return now - *updatedAt > staleAfter;
}

} // namespace ombrel
