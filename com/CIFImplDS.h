// Interface base for the data stream's IDataStreamMM: the object derives from
// CIFImplDS<its own class> and implements the interface's methods itself.
#pragma once

#include "com/CIFImplTearOff.h"
#include "vexrsmm/MediaInterfaces.h"

template <class Object> class CIFImplDS : public CIFImplTearOff<IDataStreamMM, Object> {
protected:
    CIFImplDS() = default;
    ~CIFImplDS() = default;
};
