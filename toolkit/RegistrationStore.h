// Registrations of modules with the framework, kept in $VEX_HOME/registrations.txt as
//   {identity GUID}<TAB>value<TAB>name<TAB>image path
// One registration per identity: registering again replaces it.
#pragma once

#include "vexrsmm/ComTypes.h"

#include <string>

namespace vextools {

struct Registration {
    GUID identity;
    uint32_t value;
    std::string name;
    std::string imagePath; // the file the module was loaded from, empty when unknown
};

int32_t StoreRegistration(const Registration& registration);
// Removing an identity that is not registered succeeds and leaves the file as it is.
int32_t RemoveRegistration(const GUID& identity);
// S_OK when the identity is registered, VEXTOOLS_E_NOT_FOUND when not.
int32_t FindRegistration(const GUID& identity);

} // namespace vextools
