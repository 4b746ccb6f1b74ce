/* A third-party C program that knows only dd.h and libdd.so. */
#include <dd/dd.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char text[DD_TEXT_SIZE];
    DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
    int ok;
    if (client == NULL) {
        puts("ddOpen failed");
        return 1;
    }
    ok = ddGetLastErrorText(client, text, (uint32_t)sizeof text) == 0 &&
         strcmp(text, "Operation Successful") == 0 && ddGetDeviceCount(client) == 0 &&
         ddGetMalformedReplyCount(client) == 0 && ddGetMalformedReplyCount(NULL) == -1 &&
         ddSetLocalAddresses(client, NULL, 0) == 0 && ddSetLocalAddresses(NULL, NULL, 0) == -1;
    /* A cancel with nothing running changes nothing; the cancelled code is no device's. */
    ddCancel(client);
    ok = ok && ddGetLastError(client) == 0 && DD_STATUS_CANCELLED < 0;
    ddClose(client);
    if (!ok) {
        puts("unexpected result");
        return 1;
    }
    puts("consumer ok");
    return 0;
}
