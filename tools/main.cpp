// ombrel-client: the phone's side of the control protocol on the command line.

#include "ClientOptions.hpp"
#include "Commands.hpp"
#include "SendCommand.hpp"

#include "Ombrel/runtime/DescriptorLimit.hpp"

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace ombrel::client {

// The stream is a parameter because requested help belongs on standard output and a usage mistake
// on standard error. The text is kept by hand: nothing ties it to the command table in main or to
// the option lists of the commands, so a new command, option or default has to be entered here as
// well. The 15 second timeout, for example, is a separate literal in runSend.
void printUsage(std::ostream& out) {
    out << "usage: ombrel-client <command> [options]\n"
           "\n"
           "commands:\n"
           "  pair     --identity FILE --link-file FILE|- [--host ADDRESS] [--port PORT] [--store DIR]\n"
           "           [exchange options]\n"
           "           Pairs with the Mac whose pairing link is in FILE (or on standard input), at the\n"
           "           addresses the link names unless --host is given, and saves it once paired.\n"
           "  connect  --identity FILE --host ADDRESS [--port PORT] --mac-key BASE64 [exchange options]\n"
           "           Connects to a paired Mac; --mac-key is the key printed when pairing.\n"
           "  away     --identity FILE --mac-id ID --mac-key BASE64 [--service NAME] [--stun HOST:PORT]...\n"
           "           [--punch-seconds SECONDS] [exchange options]\n"
           "           Reaches a paired Mac away from home: finds its presence in the rendezvous store (the\n"
           "           libpq service entry NAME, \"rendezvous\" by default), punches a path and connects.\n"
           "           Prints \"away: <reason>\" on standard error when no path comes about.\n"
           "  send     --identity FILE --host ADDRESS [--port PORT] --mac-key BASE64 [--timeout SECONDS]\n"
           "           [--name NAME] FILE...\n"
           "           Sends the files, one after another, into the paired Mac's Downloads folder; prints\n"
           "           \"sending <file> (<size>)\" as each starts, then \"saved <file> as <name>\", or the\n"
           "           reason on standard error. --timeout also bounds how long a file may make no progress.\n"
           "           With --mac-id ID (and away's options) instead of --host, it goes away from home.\n"
           "  media    --identity FILE --host ADDRESS [--port PORT] --mac-key BASE64 [--timeout SECONDS]\n"
           "           [--seconds SECONDS] [--frames N] [--video FILE] [--audio FILE] [--name NAME]\n"
           "           Asks the paired Mac for its screen (and, with --audio, its sound), receives for\n"
           "           --seconds (default 10) or until N frames came, and prints \"media: <counts>\". --video\n"
           "           saves the frames as an Annex B HEVC stream, --audio the decoded sound as a WAV file.\n"
           "           With --mac-id ID (and away's options) instead of --host, it goes away from home.\n"
           "  run      --identity FILE --mac ID|NAME [--store DIR] [--no-browse] [--timeout SECONDS]\n"
           "           lock | sleep | text TEXT | open NAME\n"
           "           Finds the saved Mac by DNS-SD and by its saved addresses, carries out the action\n"
           "           and prints \"done <name>\" (and \"launched <id>\" for open), or the reason.\n"
           "  macs     --identity FILE [--store DIR]\n"
           "           Lists the saved Macs, most recently used first: \"<id> <name> <addresses>\".\n"
           "\n"
           "Saved Macs are kept in DIR/phone.json; DIR is the identity file's folder by default.\n"
           "\n"
           "exchange options:\n"
           "  --send JSON       a control message to send once connected; may repeat\n"
           "                    (for example {\"ping\":{\"id\":1,\"sentAt\":0}})\n"
           "  --expect N        wait for N messages from the Mac before closing (default 0)\n"
           "  --timeout SECONDS give up after this long (default 15)\n"
           "  --name NAME       this phone's name as the Mac shows it (default ombrel-client)\n"
           "\n"
           "The identity FILE keeps this phone's key; it is created (mode 0600) when missing.\n"
           "Output: \"ready <name> id=<id> key=<key>\", one \"message <json>\" line per message received,\n"
           "then \"closed\", \"closed: <reason>\" or \"rejected: <reason>\". Exit status: 0 done, 1 failed,\n"
           "2 usage.\n";
}

} // namespace ombrel::client

// The first word selects the command, the words after it are handed over unchanged, and the
// command's return value becomes the exit status. For "ombrel-client run --mac Desk lock",
// runOneShot receives "--mac", "Desk" and "lock". Options are left to each command to parse, so
// none can stand before the command name.
int main(int argc, char** argv) {
    using namespace ombrel::client;
    using Command = std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)>;
    // The handlers share one signature, which lets a single lookup serve them all. Names match
    // exactly, including case. The streams are passed in, so the handlers shown here need not name
    // std::cout or std::cerr for their output.
    const std::map<std::string, Command> commands{{"pair", runPair},
                                                    {"connect", runConnect},
                                                    {"away", runAway},
                                                    {"send", runSend},
                                                    {"media", runMedia},
                                                    {"run", runOneShot},
                                                    {"macs", listSavedMacs}};

    // This check has to come before argv[1] is read as the command name.
    if (argc < 2) {
        printUsage(std::cerr);
        return 2;
    }
    std::string name = argv[1];
    // Handled ahead of the table, as help has no entry there. It counts only as the first word: in
    // "send --help" the second word goes to runSend like any other.
    if (name == "help" || name == "--help" || name == "-h") {
        printUsage(std::cout);
        return 0;
    }
    auto command = commands.find(name);
    if (command == commands.end()) {
        // The name is repeated on standard error, ahead of the usage text, and the status is 2 as
        // for other usage mistakes.
        std::cerr << "ombrel-client: unknown command " << name << "\n";
        printUsage(std::cerr);
        return 2;
    }
    // Done once for the whole process, before the command opens its files and connections. Help
    // and unknown commands have already returned and do not need it.
    ombrel::raiseDescriptorLimit();
    // argc is at least 2 here, so a command without further words gets an empty list: both ends of
    // the range are then argv + 2.
    std::vector<std::string> words(argv + 2, argv + argc);
    // Commands may throw instead of returning a status, and the kind of exception decides the exit
    // status. "send" without a FILE throws UsageError and ends with 2, whereas an unreadable file
    // is reported by the command itself, which returns 1. UsageError is caught first so that the
    // general handler cannot claim it and turn the 2 into a 1.
    try {
        return command->second(words, std::cout, std::cerr);
    } catch (const UsageError& e) {
        std::cerr << "ombrel-client: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        // Failures at run time land here, such as a standard library error while files are
        // handled. Only the message is printed, without the usage text, since the command line was
        // not at fault.
        std::cerr << "ombrel-client: " << e.what() << "\n";
        return 1;
    }
}
