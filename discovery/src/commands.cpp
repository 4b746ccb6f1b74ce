// Device commands: interface choice, query and command exchanges.
// Placeholder so the library links; the commands replace these bodies.
#include "client.h"
#include "dd/dd.h"

extern "C" {

DD_API int ddQueryDevice(DdClient *, const uint8_t *, DdDeviceRecord *) {
    return -1;
}
DD_API int ddQueryList(DdClient *, const uint8_t *, uint16_t *, uint32_t) {
    return -1;
}
DD_API int ddRebootDevice(DdClient *, const uint8_t *, const char *) {
    return -1;
}
DD_API int ddSetStaticAddress(DdClient *, const uint8_t *, uint32_t, uint32_t, uint32_t,
                              const char *) {
    return -1;
}
DD_API int ddSetDhcp(DdClient *, const uint8_t *, int, const char *) {
    return -1;
}
DD_API int ddSendConfig(DdClient *, const uint8_t *, const DdExtSettings *, const char *) {
    return -1;
}

}  // extern "C"
