// A third-party C++ program that knows only dd.h and libdd.so.
#include <dd/dd.h>

#include <cstdio>
#include <cstring>

// Exercises a client that never searches, from a refused signature through its initial empty state
// to its closed handle, returning 1 on a mismatch.
int main() {
    static_assert(sizeof(DdDeviceRecord) == DD_RECORD_SIZE);
    if (ddOpen(0) != nullptr) {
        std::puts("ddOpen(0) gave a handle");
        return 1;
    }
    DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
    if (client == nullptr) {
        std::puts("ddOpen failed");
        return 1;
    }
    char text[DD_TEXT_SIZE];
    DdDeviceRecord records[2];
    // The order matters: strcmp reads text only after ddGetLastErrorText has returned 0.
    const bool ok = ddGetLastError(client) == 0 &&
                    ddGetLastErrorText(client, text, sizeof text) == 0 &&
                    std::strcmp(text, "Operation Successful") == 0 &&
                    ddGetDeviceCount(client) == 0 && ddGetDevices(client, records, 2) == 0;
    ddClose(client);
    // After ddClose the old handle must yield -1, not the earlier 0.
    if (!ok || ddGetLastError(client) != -1) {
        std::puts("unexpected result");
        return 1;
    }
    std::puts("consumer ok");
    return 0;
}
