/*
 * Gives the optional listener calls a default that ignores its arguments and returns 0, so a
 * derived listener overrides just those it handles.
 */
#include "common/Listeners.h"

int32_t CStateListener::OnIdentified(BSTR /*text*/) {
    return 0;
}
int32_t CStateListener::OnLinkLost() {
    return 0;
}
int32_t CStateListener::OnDeviceLost(const uint8_t* /*key*/) {
    return 0;
}
int32_t CStateListener::OnStateChanged() {
    return 0;
}
int32_t CDataListener::OnMessage(uint32_t /*length*/, const uint8_t* /*data*/) {
    return 0;
}
int32_t CMediaListener::OnMediaValue(uint32_t /*value*/) {
    return 0;
}
