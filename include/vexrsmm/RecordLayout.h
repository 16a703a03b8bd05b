// The records' sizes and offsets: those of the 32-bit tables on a 32-bit build, the natural
// 64-bit layout on a 64-bit build.
#pragma once

#include "vexrsmm/MediaInterfaces.h"

#include <cstddef>

#define VEX_CHECK_LAYOUT(type, size32, size64)                                                     \
    static_assert(sizeof(type) == (sizeof(void*) == 4 ? (size32) : (size64)), #type " size")

VEX_CHECK_LAYOUT(MM_DEVICE_INFO, 20, 32);
VEX_CHECK_LAYOUT(MM_DEVICE_LIST, 28, 32);
VEX_CHECK_LAYOUT(MM_MEDIA_INFO, 36, 40);
VEX_CHECK_LAYOUT(MM_CONFIGURATION, 8, 16);
VEX_CHECK_LAYOUT(MM_CONFIG_ENTRY, 8, 8);
VEX_CHECK_LAYOUT(MM_STREAM_INFO, 12, 12);

#define VEX_CHECK_OFFSET(type, field, off32)                                                       \
    static_assert(sizeof(void*) != 4 || offsetof(type, field) == (off32), #type "." #field)

VEX_CHECK_OFFSET(MM_DEVICE_INFO, Name, 4);
VEX_CHECK_OFFSET(MM_DEVICE_INFO, Detail, 8);
VEX_CHECK_OFFSET(MM_DEVICE_INFO, Status, 12);
VEX_CHECK_OFFSET(MM_DEVICE_INFO, InUse, 16);
VEX_CHECK_OFFSET(MM_DEVICE_LIST, Value, 16);
VEX_CHECK_OFFSET(MM_DEVICE_LIST, Count, 20);
VEX_CHECK_OFFSET(MM_DEVICE_LIST, Devices, 24);
VEX_CHECK_OFFSET(MM_MEDIA_INFO, Value1, 16);
VEX_CHECK_OFFSET(MM_MEDIA_INFO, Value2, 20);
VEX_CHECK_OFFSET(MM_MEDIA_INFO, Name, 24);
VEX_CHECK_OFFSET(MM_MEDIA_INFO, Started, 28);
VEX_CHECK_OFFSET(MM_MEDIA_INFO, Value3, 29);
VEX_CHECK_OFFSET(MM_MEDIA_INFO, Value4, 32);
VEX_CHECK_OFFSET(MM_CONFIGURATION, Entries, 4);
VEX_CHECK_OFFSET(MM_CONFIG_ENTRY, Port, 4);
VEX_CHECK_OFFSET(MM_STREAM_INFO, Channel, 4);
VEX_CHECK_OFFSET(MM_STREAM_INFO, DeviceId, 8);
VEX_CHECK_OFFSET(MM_STREAM_INFO, Value2, 10);
