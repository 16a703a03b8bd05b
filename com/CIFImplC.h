// Interface base for the media object's IConfigurationMM: the object derives from
// CIFImplC<its own class> and implements the interface's methods itself.
#pragma once

#include "com/CIFImplTearOff.h"
#include "vexrsmm/MediaInterfaces.h"

template <class Object> class CIFImplC : public CIFImplTearOff<IConfigurationMM, Object> {
protected:
    CIFImplC() = default;
    ~CIFImplC() = default;
};
