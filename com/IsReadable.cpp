/*
 * Hands a reference's address to the inline null and accessibility probe.
 */
#include "com/IsReadable.h"

bool IsReadableReference(const void* address) {
    return IsReadable(address);
}
