// Construction order of the module's static objects: lower numbers are built first and torn
// down last.
#pragma once

#if defined(__GNUC__)
#define VEX_INIT_ORDER(n) __attribute__((init_priority(n)))
#else
#define VEX_INIT_ORDER(n)
#endif

#define VEX_ORDER_LIVE_OBJECTS 1001
#define VEX_ORDER_MODULE_INFO 1002
#define VEX_ORDER_WOW64_PROBE 1003
