// Where the module's registry values are kept, as the host tells a person.
#pragma once

#include <string>

// "in <store>/registry.reg" where the toolkit keeps the registry in the store, "in the system
// registry" where it uses the system's.
std::string RegistryPlace();
