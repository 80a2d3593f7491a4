#pragma once

namespace velvane {

// The desktop application: the Qt application whose event loop is the main queue, the host's
// objects in start-up order, the tray icon, then the event loop until a quit path ends it. Answers
// the process's exit status.
int runApplication(int argc, char** argv);

} // namespace velvane
