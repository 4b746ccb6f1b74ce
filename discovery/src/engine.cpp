// Discovery engine: socket set, receive thread, synchronous and asynchronous discovery.
// Placeholder so the library links; the engine replaces these bodies.
#include "client.h"
#include "dd/dd.h"

void ddStopReceiveThread(DdClient &) noexcept {}

extern "C" {

DD_API int ddDiscover(DdClient *) {
    return -1;
}
DD_API int ddDiscoverTimed(DdClient *, uint32_t, uint32_t) {
    return -1;
}
DD_API int ddDiscoverWithCallback(DdClient *, DdDiscoverCallback, void *) {
    return -1;
}
DD_API int ddDiscoverWithMessage(DdClient *, DdWindowHandle, uint32_t, intptr_t) {
    return -1;
}
DD_API int ddDiscoverWithEvent(DdClient *, DdEventHandle) {
    return -1;
}
DD_API void ddCancel(DdClient *) {}

}  // extern "C"
