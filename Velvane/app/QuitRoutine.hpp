#pragma once

#include "Ombrel/runtime/Logger.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velvane {

// The one way out of the host: every quit path (the menu, a relaunch, a signal, the session ending)
// runs these steps, in the order they were added, exactly once. A step that throws is logged and
// the next one still runs, so one failure cannot leave a display switched or a key held.
class QuitRoutine {
public:
    void add(std::string name, std::function<void()> step);
    // Runs the steps on the first call and answers true; later calls do nothing and answer false.
    bool run();
    bool hasRun() const { return hasRun_; }

private:
    struct Step {
        std::string name;
        std::function<void()> run;
    };
    std::vector<Step> steps_;
    bool hasRun_ = false;
    ombrel::Logger log_{std::string(ombrel::Logger::applicationName), "App"};
};

} // namespace velvane
