/*
 * Answers the plain factory call with a strand queue as QueuePtr.
 */
#include "Ombrel/runtime/StrandQueueFactory.hpp"

#include "Ombrel/runtime/StrandQueue.hpp"

namespace ombrel {

QueuePtr StrandQueueFactory::makeQueue(std::string label) {
    return makeStrandQueue(std::move(label));
}

} // namespace ombrel
