// The HTTP client of the update check: one blocking request over WinINet whose
// reply body is collected whole in memory, an asynchronous form that runs a
// request on a thread of its own and posts the reply to a window, and the
// process-wide user agent that every connection announces.
#pragma once
#include <windows.h>

#include "foundation/PacketDict.h"

#include <cstdint>
#include <string>

// Request option bits.
constexpr uint32_t HTTP_OPT_GET = 1;         // clear: POST
constexpr uint32_t HTTP_OPT_HTTPS = 2;       // port 443 and a secure connection (clear: port 80)
constexpr uint32_t HTTP_OPT_IGNORE_CERT = 4; // accept certificates whose name or date is wrong

// What a request produces. The body's storage holds one zero byte after the
// body so that it reads as text; `error` is empty or names the failing step.
struct HttpReply {
    uint64_t context = 0;
    uint32_t status = 0; // 0: no response was received
    DynBuf body;
    U8str error;
};

// Sends one request and waits for the whole reply. `hostOrUrl` is a bare host,
// used with `path` and the port and security of `opts`, or a URL (it holds
// "://") whose scheme, host and port are used instead; a URL's own path is a
// base that `path` continues. The header "Content-Type: application/json"
// and the `bodyLen` bytes of `body` are sent. The body of every reply is read
// whatever its status, up to 10 MiB. Returns the status, also stored in `reply`.
uint32_t HttpRequest(const char *hostOrUrl, const char *path, const void *body, DWORD bodyLen,
                     HttpReply &reply, uint32_t opts);

// Runs a GET of `path` on `host` (HTTPS on Windows 6.0 and later, unless a URL
// host names its scheme) on a new thread, then posts `msg` to `hwnd` with 0 and
// the new HttpReply as parameters. The receiving window owns the reply and
// frees it with delete. Nothing is posted when `hwnd` is null; a reply that
// cannot be posted is freed by the thread. False when no thread started.
bool HttpRequestAsync(const char *host, const char *path, HWND hwnd, UINT msg);

// Sets the user agent to the UTF-8 product text followed by the system's
// version: "product (Windows NT major.minor.build; Win64)".
void SetUserAgent(const char *product);

// How long a request waits for the connection and for each send and receive
// before it fails (the system's error is then a time-out); 30 s unless set.
constexpr DWORD defaultHttpTimeoutMs = 30000;
void SetHttpTimeout(DWORD milliseconds);

// Where a request goes, worked out before any handle is opened.
struct HttpTarget {
    std::wstring host;
    uint16_t port = 0;
    bool secure = false;
    std::wstring objectPath; // always starts with "/"
};
// Fills `target` from the request's host or URL, path and options. On failure
// (a URL that does not parse or whose scheme is not http or https) the last
// system error says why and the result is false.
bool ResolveHttpTarget(const char *hostOrUrl, const char *path, uint32_t opts, HttpTarget &target);
