/*
 * Supplies a phrase to be set into a longer sentence.
 */
#include "tools/vexhost/RegistryPlace.h"

std::string RegistryPlace() {
    return "in the system registry";
}
