/*
 * Maps a remote access status to the icon, tint and texts of the menu line; ready is the single
 * green one.
 */
#include "Velvane/remote/RemoteAccessStatusLine.hpp"

#include "Velvane/remote/RemoteAccessTexts.hpp"

namespace velvane {

RemoteAccessStatusLine RemoteAccessStatusLine::of(RemoteAccessHosting::Status status) {
    using S = RemoteAccessHosting::Status;
    namespace T = RemoteAccessTexts;
    switch (status) {
    case S::starting:
        return {Icon::globe, false, T::starting, T::startingComment};
    case S::ready:
        return {Icon::globe, true, T::ready, T::readyComment};
    case S::noPublicAddress:
        return {Icon::warning, false, T::noPublicAddress, T::noPublicAddressComment};
    case S::signInToICloud:
        return {Icon::warning, false, T::signIn, T::signInComment};
    case S::unavailableInThisBuild:
        return {Icon::warning, false, T::unavailable, T::unavailableComment};
    // Leaves the switch for the return below, which also serves a value outside the enum. Without
    // a default label, compilers can warn when a new status is not handled.
    case S::error:
        break;
    }
    return {Icon::warning, false, T::error, T::errorComment};
}

} // namespace velvane
