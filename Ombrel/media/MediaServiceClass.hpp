#pragma once

namespace ombrel {

// The service class of every media socket: interactive video. On the wire it is the DSCP code
// point AF41 (34), the class networks give to conferencing video, in the IPv4 TOS byte and the IPv6
// traffic class; on the machine it is socket priority 5, which Wi-Fi drivers send in the video
// access category. Priorities up to 6 need no privilege.
struct MediaServiceClass {
    static constexpr int dscp = 34;
    static constexpr int trafficClass = dscp << 2; // the DSCP in the upper six bits of the byte
    static constexpr int socketPriority = 5;

    // Marks the socket: IPv4 TOS (an IPv6 socket also carries IPv4 through it), the IPv6 traffic
    // class on an IPv6 socket, then the priority, which the TOS setting would otherwise overwrite.
    // A system that refuses a marking only loses it: the media flows unmarked.
    static void apply(int fd);
};

} // namespace ombrel
