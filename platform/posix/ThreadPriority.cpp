#include "platform/ThreadPriority.h"

// An unprivileged process may lower its threads' priority but never raise it again, so the
// thread keeps the normal one; it only waits and signals and is not held up.
void RaiseCallingThreadPriority() {}
