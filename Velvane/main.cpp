// The host's entry point: everything, from the event loop to the tray icon, is the application's.

#include "Velvane/ui/Application.hpp"

int main(int argc, char** argv) {
    return velvane::runApplication(argc, argv);
}
