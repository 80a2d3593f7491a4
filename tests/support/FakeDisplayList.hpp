/*
 * Reports as active outputs whatever list the test has put in outputs.
 */
#pragma once

#include "Velvane/platform/DisplayList.hpp"

namespace velvane {

class FakeDisplayList final : public DisplayList {
public:
    std::vector<DisplayOutput> outputs;
    std::vector<DisplayOutput> activeOutputs() override { return outputs; }
};

} // namespace velvane
