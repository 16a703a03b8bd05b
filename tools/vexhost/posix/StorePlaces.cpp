#include "tools/vexhost/StorePlaces.h"

#include "platform/StorePath.h"

std::string RegistryPlace() {
    return "in " + VexHomeDirectory() + "/registry.reg";
}

std::string StorePlace() {
    return "The store is $VEX_HOME (else\n${XDG_CONFIG_HOME:-$HOME/.config}/vex).";
}

std::string StopStatusHelp() {
    return "  130  ended by Ctrl-C (SIGINT)\n"
           "  143  ended by SIGTERM\n"
           "A stop signal ends every command within a second.\n";
}
