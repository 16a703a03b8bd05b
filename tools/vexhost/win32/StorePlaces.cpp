/*
 * Supplies the Windows wording for help and messages about where settings are kept and which exit
 * statuses a stop gives.
 */
#include "tools/vexhost/StorePlaces.h"

std::string RegistryPlace() {
    return "in the system registry";
}

std::string StorePlace() {
    return "The store is %APPDATA%\\Vex;\nthe registry values are under "
           "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer.";
}

// Follows the general exit status table directly, hence the same indentation.
std::string StopStatusHelp() {
    return "  130  ended by Ctrl-C\n"
           "  143  ended by Ctrl-Break, the console's closing, log-off or shut-down\n"
           "A stop ends every command within a second.\n";
}
