/*
 * Marks a media socket's outgoing traffic for priority handling, ignoring refusals.
 */
#include "Ombrel/media/MediaServiceClass.hpp"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

namespace ombrel {

void MediaServiceClass::apply(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // If the address cannot be read, the socket is treated as IPv4 and only the IPv6 marking is
    // skipped.
    const bool isIPv6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                        local.ss_family == AF_INET6;
    // 34 << 2 gives 136.
    int value = trafficClass;
    ::setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof value);
    if (isIPv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value);
    value = socketPriority;
    ::setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &value, sizeof value);
}

} // namespace ombrel
