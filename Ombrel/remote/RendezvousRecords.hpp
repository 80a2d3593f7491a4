#pragma once

#include "Ombrel/remote/ConnectRequest.hpp"
#include "Ombrel/remote/MacPresence.hpp"
#include "Ombrel/remote/RecordDatabase.hpp"

#include <optional>
#include <string>

namespace ombrel {

// The stored layout of the two rendezvous records, which every host and phone must read and write
// alike. Reading skips candidate texts that do not parse or name no reachable address.
namespace RendezvousRecords {

inline constexpr const char* presenceType = "MacPresence";
inline constexpr const char* requestType = "ConnectRequest";

StoredRecord presenceRecord(const MacPresence& presence);
StoredRecord requestRecord(const ConnectRequest& request);

// The presence of `macID`, or none when the record is of another type or has no candidate list.
std::optional<MacPresence> readPresence(const StoredRecord& record, const std::string& macID);
// None unless all five keys are present with their types.
std::optional<ConnectRequest> readRequest(const StoredRecord& record);

} // namespace RendezvousRecords

} // namespace ombrel
