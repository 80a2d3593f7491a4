/*
 * Turns JSON text into a document tree and back, and holds the number and byte string codings and
 * the error reporting that the templates of the header rely on. parseJson drives the library's
 * event parser into DocumentBuilder, which grows the tree in place and enforces the size and depth
 * limits as values arrive. Decoders then walk that tree and report failures through throwDecoding,
 * which renders the chain of keys as a dotted path. Exceptions of the JSON library are turned into
 * DecodingError or EncodingError here.
 */
#include "Ombrel/coding/Json.hpp"

#include <algorithm>

namespace ombrel {
namespace {

// Doubles with no fraction are written as integers (-2 rather than -2.0) while exactly representable.
constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53

} // namespace

// Walks from the innermost key outwards and joins the keys in reverse, so "dy" under "moveBy"
// under "input" gives "input.moveBy.dy". Empty keys, such as that of a default root, add no dot.
std::string CodingPath::text() const {
    std::vector<std::string_view> keys;
    for (const CodingPath* p = this; p; p = p->parent) {
        if (!p->key.empty()) keys.push_back(p->key);
    }
    std::string out;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

const char* jsonTypeName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a Bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number with a fraction";
    case Json::value_t::string: return "a String";
    case Json::value_t::array: return "an Array";
    case Json::value_t::object: return "a Dictionary";
    default: return "an unsupported value";
    }
}

void throwDecoding(DecodingError::Kind kind, const CodingPath& at, std::string message) {
    std::string path = at.text();
    // The case count message stays exactly equal to its constant; its location is still available
    // from path().
    if (!path.empty() && message != kInvalidCaseCountMessage) message += " (at " + path + ")";
    throw DecodingError(kind, std::move(message), std::move(path));
}

void throwTypeMismatch(const CodingPath& at, std::string_view expected, const Json& found) {
    throwDecoding(DecodingError::Kind::typeMismatch, at,
                  "Expected to decode " + std::string(expected) + " but found " + jsonTypeName(found) + " instead.");
}

Json Coding<double>::encode(double v) {
    if (!std::isfinite(v)) {
        throw EncodingError("Unable to encode " + std::to_string(v) + " directly in JSON.");
    }
    // Negative zero stays a double because an integer would lose its sign. The limit also keeps
    // the cast to int64 in range: 3.0 becomes 3, while 2.5 and 2^53 stay doubles.
    if (v == std::trunc(v) && std::fabs(v) < kExactIntegerLimit && !(v == 0 && std::signbit(v))) {
        return static_cast<std::int64_t>(v);
    }
    return v;
}

double Coding<double>::decode(const Json& j, const CodingPath& at) {
    if (j.is_number_float()) return j.get<double>();
    // Must come before the next test, which is also true for unsigned numbers: a value above the
    // int64 maximum would come out wrong if read as signed.
    if (j.is_number_unsigned()) return static_cast<double>(j.get<std::uint64_t>());
    if (j.is_number_integer()) return static_cast<double>(j.get<std::int64_t>());
    throwTypeMismatch(at, "Double", j);
}

Bytes Coding<Bytes>::decode(const Json& j, const CodingPath& at) {
    if (!j.is_string()) throwTypeMismatch(at, "Data (Base64 String)", j);
    auto data = base64::decode(j.get_ref<const std::string&>());
    if (!data) throwDecoding(DecodingError::Kind::dataCorrupted, at, "Encountered Data is not valid Base64.");
    return std::move(*data);
}

namespace {

// Builds the document from the parser's events. Members are appended without looking for an
// earlier one of the same name (the ordered object's own insertion searches every member, which
// makes a large object quadratic); an object that received a repeated name is settled once it
// closes: the first position keeps the last value, as the library's own parser does.
class DocumentBuilder final : public nlohmann::json_sax<Json> {
public:
    // Receives the first value placed, and is complete once the parse has ended without throwing.
    Json root;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t&) override { refuse("The given data was not valid JSON: binary value."); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override {
        // The cast to the underlying vector reaches its plain emplace_back, which skips the search
        // for an equal name. The null put there is a slot that the next value event fills through
        // pending_.
        auto& members = static_cast<Members&>(*stack_.back().value->get_ptr<Json::object_t*>());
        members.emplace_back(std::move(name), Json());
        pending_ = &members.back().second;
        return true;
    }
    bool end_object() override {
        settleRepeatedNames(*stack_.back().value->get_ptr<Json::object_t*>());
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            std::string("The given data was not valid JSON: ") + error.what());
    }

private:
    using Members = Json::object_t::Container;
    // Points into the parent's storage. This stays valid because a parent gains no new element
    // while a child of it is open.
    struct Open {
        Json* value;
    };

    [[noreturn]] static void refuse(std::string message) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, std::move(message));
    }

    Json* place(Json value) {
        // Counts scalars and containers alike, before anything is stored; values under repeated
        // names count too, even though they are dropped later.
        if (++values_ > jsonLimits::maxValues) {
            refuse("JSON document holds more than " + std::to_string(jsonLimits::maxValues) + " values.");
        }
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *stack_.back().value;
        if (parent.is_array()) {
            auto& elements = *parent.get_ptr<Json::array_t*>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *pending_ = std::move(value);
        return pending_;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        if (stack_.size() >= jsonLimits::maxDepth) refuse("JSON nested too deeply.");
        // place() runs before the push, so the top of the stack is still the parent that the new
        // container belongs in.
        stack_.push_back(Open{place(std::move(container))});
        return true;
    }

    // Sorts indices rather than members, so equal names become neighbours while the document order
    // survives. For {"a":1,"b":2,"a":3} the order is 0, 2, 1; member 0 takes the value 3, member 2
    // is dropped, and the result is {"a":3,"b":2}.
    static void settleRepeatedNames(Json::object_t& object) {
        auto& members = static_cast<Members&>(object);
        if (members.size() < 2) return;
        std::vector<std::size_t> order(members.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Stability matters: within a run of equal names the first index must be the earliest
        // position and the last one the latest value.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
        std::vector<bool> dropped(members.size(), false);
        bool any = false;
        for (std::size_t i = 0; i + 1 < order.size();) {
            std::size_t j = i + 1;
            while (j < order.size() && members[order[j]].first == members[order[i]].first) ++j;
            if (j - i > 1) {
                members[order[i]].second = std::move(members[order[j - 1]].second);
                for (std::size_t k = i + 1; k < j; ++k) dropped[order[k]] = true;
                any = true;
            }
            i = j;
        }
        if (!any) return;
        // The names are const inside the vector's pairs, so members cannot be shifted down in
        // place; the survivors go into a new vector, with names copied and values moved.
        Members kept;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!dropped[i]) kept.emplace_back(members[i].first, std::move(members[i].second));
        }
        members.swap(kept);
    }

    std::vector<Open> stack_;
    // The slot of the latest key, set by key() and used by place() when the parent is an object.
    Json* pending_ = nullptr;
    std::size_t values_ = 0;
};

} // namespace

Json parseJson(std::string_view text) {
    DocumentBuilder builder;
    try {
        // The returned flag can be ignored, as each builder event either returns true or throws. A
        // DecodingError thrown by the builder is not a library exception and passes the catch
        // below unchanged.
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            std::string("The given data was not valid JSON: ") + e.what());
    }
    return std::move(builder.root);
}

std::string dumpJson(const Json& value) {
    try {
        // Without an error handler argument, dump() throws on invalid UTF-8 instead of replacing
        // the bad bytes.
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        throw EncodingError(std::string("Text is not valid UTF-8: ") + e.what());
    }
}

} // namespace ombrel
