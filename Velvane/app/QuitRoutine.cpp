/*
 * Collects named steps and runs them in one pass that cannot be repeated.
 */
#include "Velvane/app/QuitRoutine.hpp"

namespace velvane {

void QuitRoutine::add(std::string name, std::function<void()> step) {
    steps_.push_back({std::move(name), std::move(step)});
}

bool QuitRoutine::run() {
    if (hasRun_) return false;
    // Set before the loop, so a step that calls run() itself gets false instead of starting the
    // steps again.
    hasRun_ = true;
    for (const auto& step : steps_) {
        try {
            if (step.run) step.run();
        } catch (const std::exception& e) {
            log_.error("Quitting: " + step.name + " failed: " + e.what());
        }
    }
    return true;
}

} // namespace velvane
