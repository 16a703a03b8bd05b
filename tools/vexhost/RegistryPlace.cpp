/*
 * Names the registry file inside the toolkit's home directory.
 */
#include "tools/vexhost/RegistryPlace.h"

#include "platform/StorePath.h"

std::string RegistryPlace() {
    return "in " + VexHomeDirectory() + "/registry.reg";
}
