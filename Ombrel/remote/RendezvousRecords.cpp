/*
 * Turns presences and connect requests into stored records and back, field by field. Writing sets
 * a fixed list of keys; reading checks the record type first, then takes each field through one
 * typed lookup that treats a missing key and a wrongly typed value alike. Both kinds of record
 * send their addresses through the same two helpers, as text on the way out and filtered on the
 * way in.
 */
#include "Ombrel/remote/RendezvousRecords.hpp"

#include "Ombrel/remote/CandidateAddress.hpp"

namespace ombrel::RendezvousRecords {
namespace {

std::vector<std::string> candidateTexts(const std::vector<SocketAddress>& candidates) {
    std::vector<std::string> texts;
    texts.reserve(candidates.size());
    for (const auto& c : candidates) texts.push_back(c.description());
    return texts;
}

// Keeps the order and does not remove repeats. One bad text costs only itself: three texts with
// one unparsable give two addresses, and a list of bad texts gives an empty vector, not a failure.
std::vector<SocketAddress> readCandidates(const std::vector<std::string>& texts) {
    std::vector<SocketAddress> out;
    for (const auto& text : texts) {
        auto address = SocketAddress::parse(text);
        if (address && isUsableCandidate(*address)) out.push_back(*address);
    }
    return out;
}

template <class T>
const T* fieldAs(const StoredRecord& record, const char* key) {
    const RecordValue* value = record.field(key);
    return value ? std::get_if<T>(value) : nullptr;
}

} // namespace

StoredRecord presenceRecord(const MacPresence& presence) {
    StoredRecord record;
    record.type = presenceType;
    // The identifier is the record's name and not a field, so fetchPresence() can ask for the
    // record by macID directly.
    record.name = presence.macID;
    record.fields["candidates"] = candidateTexts(presence.candidates);
    record.fields["protocolVersion"] = presence.protocolVersion;
    if (presence.updatedAt) record.fields["updatedAt"] = *presence.updatedAt;
    return record;
}

StoredRecord requestRecord(const ConnectRequest& request) {
    StoredRecord record;
    record.type = requestType;
    record.name = request.id;
    record.fields["macID"] = request.macID;
    // Two's complement: identifiers of 2^63 and above are stored negative and read back unchanged.
    record.fields["connectionID"] = static_cast<std::int64_t>(request.connectionID);
    record.fields["token"] = request.token;
    record.fields["candidates"] = candidateTexts(request.candidates);
    record.fields["expiresAt"] = request.expiresAt;
    return record;
}

std::optional<MacPresence> readPresence(const StoredRecord& record, const std::string& macID) {
    if (record.type != presenceType) return std::nullopt;
    const auto* texts = fieldAs<std::vector<std::string>>(record, "candidates");
    if (!texts) return std::nullopt;
    MacPresence presence;
    presence.macID = macID;
    presence.candidates = readCandidates(*texts);
    // The number is accepted as an integer or a double, so a stored 3.0 reads as 3. With neither,
    // the field keeps the default of MacPresence.
    if (const auto* i = fieldAs<std::int64_t>(record, "protocolVersion")) {
        presence.protocolVersion = *i;
    } else if (const auto* d = fieldAs<double>(record, "protocolVersion")) {
        presence.protocolVersion = static_cast<std::int64_t>(*d);
    }
    // The store's own modification time wins over the time the writer put in the record.
    if (record.modificationTime) {
        presence.updatedAt = record.modificationTime;
    } else if (const auto* date = fieldAs<WallTime>(record, "updatedAt")) {
        presence.updatedAt = *date;
    }
    return presence;
}

std::optional<ConnectRequest> readRequest(const StoredRecord& record) {
    if (record.type != requestType) return std::nullopt;
    const auto* macID = fieldAs<std::string>(record, "macID");
    const auto* connectionID = fieldAs<std::int64_t>(record, "connectionID");
    const auto* token = fieldAs<Bytes>(record, "token");
    const auto* candidates = fieldAs<std::vector<std::string>>(record, "candidates");
    const auto* expiresAt = fieldAs<WallTime>(record, "expiresAt");
    if (!macID || !connectionID || !token || !candidates || !expiresAt) return std::nullopt;
    ConnectRequest request;
    request.id = record.name;
    request.macID = *macID;
    // Undoes the cast made in requestRecord(): a stored -1 becomes 2^64 - 1 again.
    request.connectionID = static_cast<std::uint64_t>(*connectionID);
    request.token = *token;
    request.candidates = readCandidates(*candidates);
    request.expiresAt = *expiresAt;
    request.createdAt = record.creationTime;
    return request;
}

} // namespace ombrel::RendezvousRecords
