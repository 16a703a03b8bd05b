// Interface base for the media object's IMediaMM: the object derives from
// CIFImplM<its own class> and implements the interface's methods itself.
#pragma once

#include "com/CIFImplTearOff.h"
#include "vexrsmm/MediaInterfaces.h"

template <class Object> class CIFImplM : public CIFImplTearOff<IMediaMM, Object> {
protected:
    CIFImplM() = default;
    ~CIFImplM() = default;
};
