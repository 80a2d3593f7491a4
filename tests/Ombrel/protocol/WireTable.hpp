#pragma once

// Table helpers for the wire forms of protocol values: each row holds a JSON text and what it must
// read as; compact rows must also write back to exactly the same text.

#include "Ombrel/coding/Json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::testing {

struct WireRow {
    std::string json;
    std::function<void(const std::string&)> check;
};

enum class WritesBack { exactly, no };

template <class T>
WireRow wire(std::string json, T expected, WritesBack writes = WritesBack::exactly) {
    return {json, [expected = std::move(expected), writes](const std::string& text) {
                T decoded = decodeJson<T>(text);
                EXPECT_TRUE(decoded == expected) << "read as " << encodeJson(decoded) << ", expected "
                                                 << encodeJson(expected);
                if (writes == WritesBack::exactly) {
                    EXPECT_EQ(encodeJson(expected), text);
                }
                EXPECT_TRUE(decodeJson<T>(encodeJson(decoded)) == expected) << "round trip";
            }};
}

inline void runWireTable(const std::vector<WireRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        try {
            row.check(row.json);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "threw: " << e.what();
        }
    }
}

// A JSON text that must fail to read, with the error kind and, where it matters, the exact text.
struct FailureRow {
    std::string json;
    DecodingError::Kind kind;
    std::optional<std::string> message = std::nullopt;
};

template <class T>
void runFailureTable(const std::vector<FailureRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        try {
            T value = decodeJson<T>(row.json);
            ADD_FAILURE() << "read as " << encodeJson(value);
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), row.kind) << e.what();
            if (row.message) {
                EXPECT_EQ(std::string(e.what()), *row.message);
            }
        }
    }
}

inline const std::string kWrongCaseCount = "Invalid number of keys found, expected one.";

} // namespace ombrel::testing
