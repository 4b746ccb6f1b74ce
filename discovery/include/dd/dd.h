/*
 * dd.h - discovery client of the Corvane serial-server devices.
 *
 * A plain function interface over opaque client handles. A client finds the
 * devices on every local IPv4 network by a multicast UDP query (group
 * 224.0.5.128, port 2362) and sends single commands to one device.
 *
 * General rules, valid for every function below:
 *  - Every handle is first looked up in a process-wide registry of live
 *    clients. A handle that is not there (null, never opened, closed) is
 *    invalid: functions with a result return -1, the others do nothing.
 *  - Pointer arguments are checked for null; the sizes named in each
 *    contract are what the caller must provide.
 *  - No C++ exception ever leaves this interface.
 *  - Data crosses the interface by copy into caller buffers; the caller owns
 *    its copies.
 *  - Addresses (IPv4) are in network byte order.
 *  - Each client has one status: a code and a message. Operations that talk
 *    to the network or start a discovery reset it to 0 and
 *    "Operation Successful" after their arguments were accepted; commands
 *    that got a device's reply leave the device's error number and text; a
 *    command or query that ddCancel ended leaves DD_STATUS_CANCELLED and
 *    "Operation Cancelled".
 *
 * A client is used by one calling thread at a time, apart from the receive
 * thread that the client owns itself, and apart from ddCancel, which another
 * thread may call while a device command or query (ddQueryDevice,
 * ddWaitForDevice, ddQueryList, ddRebootDevice, ddSetStaticAddress, ddSetDhcp,
 * ddSendConfig) runs on the client, to end it.
 */
#ifndef DD_DD_H
#define DD_DD_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define DD_API __attribute__((visibility("default")))
#else
#define DD_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The "infinite" time value: all 32 bits set. */
#define DD_INFINITE 0xFFFFFFFFu

/** Status code of a command or query that ddCancel ended (message "Operation
 *  Cancelled"). Never a device's error number, which is 0 to 255. */
#define DD_STATUS_CANCELLED (-2)

/** Size in bytes of a DdDeviceRecord; also the value of its `size` field. */
#define DD_RECORD_SIZE 1144u
/** Capacity of each text field of a record, terminator included. */
#define DD_TEXT_SIZE 256u
/** Size in bytes of a DdExtSettings block; also the value of its `size`. */
#define DD_EXT_SETTINGS_SIZE 64u

/** Signature "CRVN", used by the devscout program for every client. */
#define DD_SIGNATURE_CRVN 0x4352564Eu
/** Signature "VAMU": replies get the model-table derivations. */
#define DD_SIGNATURE_VAMU 0x56414D55u

/** Bits of DdDeviceRecord.presentMask. */
#define DD_HAS_MAC 0x0001u
#define DD_HAS_IP 0x0002u
#define DD_HAS_MASK 0x0004u
#define DD_HAS_GATEWAY 0x0008u
#define DD_HAS_AUX_ADDRESS 0x0010u
#define DD_HAS_DHCP 0x0020u
#define DD_HAS_AUX_WORD 0x0040u
#define DD_HAS_NAME 0x0080u
#define DD_HAS_AUX_TEXT 0x0100u
#define DD_HAS_MODEL_ID 0x0200u
#define DD_HAS_AUX_BYTE 0x0400u
#define DD_HAS_FIRMWARE 0x0800u
#define DD_HAS_MODEL_NAME 0x1000u
#define DD_HAS_PORT_COUNT 0x2000u
#define DD_HAS_STATUS_FLAGS 0x4000u
#define DD_HAS_EXT_SETTINGS 0x8000u

/** Bits of DdExtSettings.mask. */
#define DD_EXT1 0x01u
#define DD_EXT2 0x02u
#define DD_EXT3 0x04u
#define DD_EXT4 0x08u
#define DD_EXT5 0x10u
#define DD_EXT6 0x20u

/** Opaque handle of one discovery client, valid from ddOpen to ddClose. */
typedef struct DdClient DdClient;

/**
 * Extended settings block of a device: 64 bytes, natural alignment. The same
 * layout is the argument of ddSendConfig and the last field of a record.
 */
typedef struct DdExtSettings {
    uint32_t size;      /* 64 in every record; not read from callers  */
    uint32_t mask;      /* DD_EXT1..DD_EXT6: present / to be sent     */
    uint8_t ext1Length; /* valid bytes of ext1Data, 0..32              */
    uint8_t ext1Data[32];
    uint16_t ext2Value;
    uint16_t ext3Value;
    uint16_t ext4Value;
    uint8_t ext5Length; /* valid bytes of ext5Data, 0..13              */
    uint8_t ext5Data[13];
    uint16_t ext6Value;
} DdExtSettings;

/**
 * One device as one reply described it: 1144 bytes, natural alignment.
 * A field whose presentMask bit is clear holds 0 or an empty text. Texts are
 * NUL-terminated and hold at most 255 characters.
 */
typedef struct DdDeviceRecord {
    uint32_t size;         /* always 1144 */
    uint32_t textSize;     /* always 256  */
    uint32_t localAddress; /* local interface whose socket got the reply */
    uint32_t signature;    /* the client's signature, host order         */
    uint32_t presentMask;  /* DD_HAS_* bits                               */
    uint8_t macAddress[6];
    uint32_t ipAddress;
    uint32_t subnetMask;
    uint32_t gateway;
    uint32_t auxAddress;
    uint8_t dhcpEnabled; /* 1 = DHCP, other values = static settings   */
    uint16_t auxWord;
    char name[256];
    char auxText[256];
    uint8_t modelId;
    uint8_t auxByte;
    char firmwareVersion[256];
    char modelName[256];
    uint8_t serialPortCount;
    uint16_t statusFlags; /* 0 = configured; bit 0 = not properly so     */
    DdExtSettings extSettings;
} DdDeviceRecord;

/* Layout checks: the record and the settings block are exchanged by copy with callers and
 * must keep these sizes and offsets with every compiler (C11 and C++). */
#ifdef __cplusplus
#define DD_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define DD_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
DD_STATIC_ASSERT(sizeof(DdExtSettings) == DD_EXT_SETTINGS_SIZE, "DdExtSettings is 64 bytes");
DD_STATIC_ASSERT(offsetof(DdExtSettings, size) == 0, "DdExtSettings.size");
DD_STATIC_ASSERT(offsetof(DdExtSettings, mask) == 4, "DdExtSettings.mask");
DD_STATIC_ASSERT(offsetof(DdExtSettings, ext1Length) == 8, "DdExtSettings.ext1Length");
DD_STATIC_ASSERT(offsetof(DdExtSettings, ext1Data) == 9, "DdExtSettings.ext1Data");
DD_STATIC_ASSERT(offsetof(DdExtSettings, ext2Value) == 42, "DdExtSettings.ext2Value");
DD_STATIC_ASSERT(offsetof(DdExtSettings, ext3Value) == 44, "DdExtSettings.ext3Value");
DD_STATIC_ASSERT(offsetof(DdExtSettings, ext4Value) == 46, "DdExtSettings.ext4Value");
DD_STATIC_ASSERT(offsetof(DdExtSettings, ext5Length) == 48, "DdExtSettings.ext5Length");
DD_STATIC_ASSERT(offsetof(DdExtSettings, ext5Data) == 49, "DdExtSettings.ext5Data");
DD_STATIC_ASSERT(offsetof(DdExtSettings, ext6Value) == 62, "DdExtSettings.ext6Value");

DD_STATIC_ASSERT(sizeof(DdDeviceRecord) == DD_RECORD_SIZE, "DdDeviceRecord is 1144 bytes");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, size) == 0, "DdDeviceRecord.size");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, textSize) == 4, "DdDeviceRecord.textSize");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, localAddress) == 8, "DdDeviceRecord.localAddress");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, signature) == 12, "DdDeviceRecord.signature");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, presentMask) == 16, "DdDeviceRecord.presentMask");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, macAddress) == 20, "DdDeviceRecord.macAddress");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, ipAddress) == 28, "DdDeviceRecord.ipAddress");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, subnetMask) == 32, "DdDeviceRecord.subnetMask");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, gateway) == 36, "DdDeviceRecord.gateway");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, auxAddress) == 40, "DdDeviceRecord.auxAddress");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, dhcpEnabled) == 44, "DdDeviceRecord.dhcpEnabled");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, auxWord) == 46, "DdDeviceRecord.auxWord");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, name) == 48, "DdDeviceRecord.name");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, auxText) == 304, "DdDeviceRecord.auxText");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, modelId) == 560, "DdDeviceRecord.modelId");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, auxByte) == 561, "DdDeviceRecord.auxByte");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, firmwareVersion) == 562,
                 "DdDeviceRecord.firmwareVersion");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, modelName) == 818, "DdDeviceRecord.modelName");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, serialPortCount) == 1074,
                 "DdDeviceRecord.serialPortCount");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, statusFlags) == 1076, "DdDeviceRecord.statusFlags");
DD_STATIC_ASSERT(offsetof(DdDeviceRecord, extSettings) == 1080, "DdDeviceRecord.extSettings");
#undef DD_STATIC_ASSERT

/** Called on the receive thread after each pass that leaves records waiting.
 *  It may call ddGetDeviceCount and ddGetDevices, never ddCancel/ddClose. */
typedef void (*DdDiscoverCallback)(DdClient *client, void *userData);

/** A window handle of the platform's window table (see platform/core). */
typedef void *DdWindowHandle;
/** An event handle of the platform core's event table (pcore::createEvent, see
 *  platform/core); like a window handle it is checked for liveness on every use. */
typedef void *DdEventHandle;

/**
 * Creates a client with the given protocol signature and registers it.
 * Returns null when the signature is 0 or a resource cannot be created.
 * Status afterwards: 0, "Operation Successful".
 */
DD_API DdClient *ddOpen(uint32_t signature);

/**
 * Cancels any asynchronous discovery, unregisters the client and frees all
 * it owns, waiting records included. The handle is invalid afterwards.
 * Must not be called while another thread is inside a call on the client.
 */
DD_API void ddClose(DdClient *client);

/** The last status code; -1 for an invalid handle. */
DD_API int ddGetLastError(DdClient *client);

/**
 * Copies the last status message into buffer: at most size - 1 characters,
 * always NUL-terminated. Returns 0, or -1 for an invalid handle, a null
 * buffer or size 0.
 */
DD_API int ddGetLastErrorText(DdClient *client, char *buffer, uint32_t size);

/** ddDiscoverTimed(client, 5000, 60000). */
DD_API int ddDiscover(DdClient *client);

/**
 * Synchronous discovery: returns the number of devices found (one record per
 * MAC address waits in the result list), once no new replies came for
 * quietMs after the first one, or after maxWaitMs at the latest. Returns -1
 * when a discovery is running, when a time is 0, when both are DD_INFINITE,
 * or when the receive thread cannot be started.
 */
DD_API int ddDiscoverTimed(DdClient *client, uint32_t quietMs, uint32_t maxWaitMs);

/**
 * Asynchronous discovery reporting to callback(client, userData) on the
 * receive thread. Returns 0 at once, or -1 (null callback, a discovery is
 * running, the thread cannot be started). Runs until ddCancel or ddClose.
 */
DD_API int ddDiscoverWithCallback(DdClient *client, DdDiscoverCallback callback, void *userData);

/**
 * Asynchronous discovery reporting by posting message (word parameter 0,
 * long parameter userData) to window, while the window exists. Returns 0, or
 * -1 when window is not a live window, message is 0, or a discovery runs.
 */
DD_API int ddDiscoverWithMessage(DdClient *client, DdWindowHandle window, uint32_t message,
                                 intptr_t userData);

/**
 * Asynchronous discovery reporting by setting event while the event exists.
 * Returns 0, or -1 when event is not a live event handle or a discovery
 * runs. An event closed during the search is no longer set (the search goes
 * on; ddCancel and ddClose end it as usual).
 */
DD_API int ddDiscoverWithEvent(DdClient *client, DdEventHandle event);

/**
 * Sends the query for every device again, at once, in the asynchronous discovery that runs on
 * the client, through the sockets it opened at its start: replies to this query and to every
 * earlier one of the search keep arriving until ddCancel, however late they come. For a
 * search at a steady pace that must not miss a device that answers later than the pace.
 * Returns 0, or -1 when no asynchronous discovery runs or its receive thread has ended (no
 * local address at its start, a failed poll): then ddCancel and a new discovery, which opens
 * its sockets afresh (as it must after the host's addresses changed). Status unchanged.
 */
DD_API int ddDiscoverAgain(DdClient *client);

/**
 * Restricts the discoveries, queries and commands that open their sockets after this call to
 * the local IPv4 addresses listed (network order) that the host has at that moment, so that
 * nothing is sent through the others. count 0 with a non-null array: no address at all (a
 * discovery then fails as on a host without one). A null array lifts the restriction: every
 * local address that is up and not loopback, as after ddOpen. A running discovery keeps the
 * sockets it opened. Returns 0, or -1 for an invalid handle or a null array with count > 0.
 * Status unchanged.
 */
DD_API int ddSetLocalAddresses(DdClient *client, const uint32_t *addresses, uint32_t count);

/** Number of records waiting in the result list; -1 for an invalid handle. */
DD_API int ddGetDeviceCount(DdClient *client);

/**
 * Number of malformed discovery replies since ddOpen: datagrams that arrived during this
 * client's discoveries with its signature and the reply type of a discovery but were rejected
 * (a field of the wrong size or running past the datagram, no MAC address, longer than any
 * reply can be). They never reach the result list. Datagrams of another protocol or message
 * type, or shorter than a header, are not counted. -1 for an invalid handle.
 */
DD_API int64_t ddGetMalformedReplyCount(DdClient *client);

/**
 * Takes up to maxCount waiting records from the head of the result list and
 * copies them, in arrival order, into records (which must hold maxCount
 * records). Returns how many were copied (0 when none waited), or -1 for a
 * null array or maxCount 0.
 */
DD_API int ddGetDevices(DdClient *client, DdDeviceRecord *records, uint32_t maxCount);

/**
 * Stops a running asynchronous discovery and waits for its thread to end.
 *
 * It also ends a device command or query (ddQueryDevice, ddWaitForDevice,
 * ddQueryList, ddRebootDevice, ddSetStaticAddress, ddSetDhcp, ddSendConfig, including the
 * query that chooses the interface before a command) that another thread is
 * running on the client: that call stops waiting at once, at the latest
 * within one poll interval (200 ms), returns -1 and leaves the status
 * DD_STATUS_CANCELLED, "Operation Cancelled". A reply that arrived together
 * with the cancel is still taken, with its usual result and status. ddCancel
 * returns once that call has ended (its result and status are set). A
 * request already sent may have reached the device, which may still act on
 * it; a request not yet sent is not sent.
 *
 * Only calls in progress are ended. With no command or query running,
 * ddCancel only stops a search as above (or does nothing), and a command or
 * query that starts after ddCancel, or had not yet started when ddCancel was
 * called, runs normally: a caller that stops a sequence of calls keeps its
 * own flag as well.
 */
DD_API void ddCancel(DdClient *client);

/**
 * Asks the device with the 6-byte MAC address for its record. Returns 0 and
 * writes *record, or -1 (no reply within 7.5 s, broadcast MAC, no local
 * address, ended by ddCancel). *record is written only on success.
 */
DD_API int ddQueryDevice(DdClient *client, const uint8_t *mac, DdDeviceRecord *record);

/**
 * Waits for the device with the 6-byte MAC address to answer, for instance after a reboot:
 * sends it the device query of ddQueryDevice at once and again every paceMs, through one
 * socket per local address that stays open for the whole call, and takes the first reply
 * from that device to any of these queries, however late it comes. Returns 0 and writes
 * *record, or -1 (no reply within limitMs, broadcast MAC, ended by ddCancel). *record is
 * written only on success. limitMs DD_INFINITE waits until a reply or ddCancel; paceMs
 * DD_INFINITE sends one query only. While the host has no local address the call goes on
 * and tries again at each pace. A null mac or record, or a paceMs or limitMs of 0, gives -1
 * at once: nothing is sent and the status is left as it was. Status as ddQueryDevice.
 */
DD_API int ddWaitForDevice(DdClient *client, const uint8_t *mac, uint32_t paceMs, uint32_t limitMs,
                           DdDeviceRecord *record);

/**
 * Asks the device for its value list and copies up to maxCount 16-bit values
 * into values. Returns the number copied, the device's non-zero status when
 * it refused, or -1 when no reply came or ddCancel ended the call. A null mac
 * or values or a maxCount of 0 gives -1 at once: nothing is sent and the
 * status is left as it was.
 */
DD_API int ddQueryList(DdClient *client, const uint8_t *mac, uint16_t *values, uint32_t maxCount);

/**
 * Device commands. Each sends one request with the NUL-terminated password
 * (at most 255 bytes) and waits up to 7.5 s for the device's reply (about
 * twice that on a host with several addresses, where the device is queried
 * first to choose the interface). Returns 0 when the device did it, the
 * device's non-zero status when it refused (status then holds its error
 * number and text), or -1 when nothing usable came back, when ddCancel ended
 * the call, or when the request does not fit the protocol (nothing is sent
 * then).
 */
DD_API int ddRebootDevice(DdClient *client, const uint8_t *mac, const char *password);
DD_API int ddSetStaticAddress(DdClient *client, const uint8_t *mac, uint32_t ipAddress,
                              uint32_t subnetMask, uint32_t gateway, const char *password);
DD_API int ddSetDhcp(DdClient *client, const uint8_t *mac, int enable, const char *password);
DD_API int ddSendConfig(DdClient *client, const uint8_t *mac, const DdExtSettings *settings,
                        const char *password);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DD_DD_H */
