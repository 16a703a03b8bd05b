// Where the module's store and registry values are kept, and how a person stops the host, as
// the host's texts tell them.
#pragma once

#include <string>

// "in <store>/registry.reg" where the toolkit keeps the registry in the store, "in the system
// registry" where it uses the system's.
std::string RegistryPlace();
// The sentence of the overview that names the store.
std::string StorePlace();
// The overview's lines for the exit status of a stopped host.
std::string StopStatusHelp();
