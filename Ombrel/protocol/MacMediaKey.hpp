/*
 * Lists the media keys as enum values, as value and name pairs and as an array to iterate, and
 * tells which of them may repeat. The three lists run in the same order with 12 entries each, so a
 * new key has to go into all of them and both array sizes have to grow.
 */
#pragma once

#include "Ombrel/coding/Json.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace ombrel {

// The media and system keys a phone can press, in their fixed order.
enum class MacMediaKey {
    brightnessDown,
    brightnessUp,
    missionControl,
    spotlight,
    dictation,
    doNotDisturb,
    previousTrack,
    playPause,
    nextTrack,
    mute,
    volumeDown,
    volumeUp,
};

template <>
struct EnumNames<MacMediaKey> {
    // Leaving out a pair while the size stays 12 still compiles: the last element is then
    // brightnessDown with an empty name.
    static constexpr std::array<std::pair<MacMediaKey, std::string_view>, 12> names{{
        {MacMediaKey::brightnessDown, "brightnessDown"},
        {MacMediaKey::brightnessUp, "brightnessUp"},
        {MacMediaKey::missionControl, "missionControl"},
        {MacMediaKey::spotlight, "spotlight"},
        {MacMediaKey::dictation, "dictation"},
        {MacMediaKey::doNotDisturb, "doNotDisturb"},
        {MacMediaKey::previousTrack, "previousTrack"},
        {MacMediaKey::playPause, "playPause"},
        {MacMediaKey::nextTrack, "nextTrack"},
        {MacMediaKey::mute, "mute"},
        {MacMediaKey::volumeDown, "volumeDown"},
        {MacMediaKey::volumeUp, "volumeUp"},
    }};
};

// Every key in its declared order.
inline constexpr std::array<MacMediaKey, 12> allMacMediaKeys{
    MacMediaKey::brightnessDown, MacMediaKey::brightnessUp, MacMediaKey::missionControl, MacMediaKey::spotlight,
    MacMediaKey::dictation,      MacMediaKey::doNotDisturb, MacMediaKey::previousTrack,  MacMediaKey::playPause,
    MacMediaKey::nextTrack,      MacMediaKey::mute,         MacMediaKey::volumeDown,     MacMediaKey::volumeUp,
};

// The keys that step a level, which a held press may repeat.
constexpr bool isRepeatable(MacMediaKey key) {
    // A key added later falls to the default and does not repeat until it is listed here.
    switch (key) {
    case MacMediaKey::brightnessDown:
    case MacMediaKey::brightnessUp:
    case MacMediaKey::volumeDown:
    case MacMediaKey::volumeUp: return true;
    default: return false;
    }
}

} // namespace ombrel
