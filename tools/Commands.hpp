#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ombrel::client {

// Each command takes the words after its name and returns the process's exit status:
// 0 done, 1 failed (refused, unreachable, closed early, timed out), 2 a usage mistake.

// `pair`: pairs with a host through a pairing link, then exchanges messages (see usage()).
int runPair(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);
// `connect`: reaches an already paired host with the pinned key, then exchanges messages.
int runConnect(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// `away`: reaches a paired host by its device id through the rendezvous and a punched path.
int runAway(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// `media`: reaches a paired host, asks for its screen and sound, counts and saves what comes.
int runMedia(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);
// `run`: carries out one action (lock, sleep, a text, an application to open) on a saved Mac.
int runOneShot(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);
// `macs`: lists the saved Macs, most recently used first.
int listSavedMacs(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

void printUsage(std::ostream& out);

} // namespace ombrel::client
