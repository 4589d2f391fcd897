// The HTTP client: target resolution, the blocking request over WinINet with
// its growing reply buffer, the request thread of the asynchronous form, and
// the user agent shared by all connections.
#include "foundation/Http.h"

#include "foundation/Debug.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/VBuf.h"

#include <wininet.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace {
// The reply buffer starts with one read step committed and grows by a step
// whenever less than a step of room is left; replies beyond the limit fail.
constexpr uint64_t replyStep = 0x8000;
constexpr uint64_t replyLimit = 0xA00000;
// Longest host and URL path taken from a URL, terminator included.
constexpr DWORD maxUrlHost = 1024;
constexpr DWORD maxUrlPath = 16384;
constexpr int userAgentSize = 1024;
constexpr int errorTextSize = 64;

const wchar_t requestHeader[] = L"Content-Type: application/json";
static_assert(sizeof(requestHeader) / sizeof(wchar_t) - 1 == 30);

// Written by the user-interface thread when the settings change, read by
// request threads; the lock keeps a request from reading half a new text.
SRWLOCK userAgentLock = SRWLOCK_INIT;
wchar_t userAgent[userAgentSize];

// A server that accepts and then says nothing would hold a request thread,
// and the check waiting on it, for as long as the system's own limit.
volatile LONG timeoutMs = defaultHttpTimeoutMs;

// WinINet and the libraries it pulls in load with the first request: most
// runs of the program never make one.
OptionalFunction<decltype(&InternetOpenW)> internetOpen(L"wininet.dll", "InternetOpenW");
OptionalFunction<decltype(&InternetConnectW)> internetConnect(L"wininet.dll", "InternetConnectW");
OptionalFunction<decltype(&HttpOpenRequestW)> httpOpenRequest(L"wininet.dll", "HttpOpenRequestW");
OptionalFunction<decltype(&InternetSetOptionW)> internetSetOption(L"wininet.dll",
                                                                  "InternetSetOptionW");
OptionalFunction<decltype(&HttpSendRequestW)> httpSendRequest(L"wininet.dll", "HttpSendRequestW");
OptionalFunction<decltype(&HttpQueryInfoW)> httpQueryInfo(L"wininet.dll", "HttpQueryInfoW");
OptionalFunction<decltype(&InternetReadFile)> internetReadFile(L"wininet.dll", "InternetReadFile");
OptionalFunction<decltype(&InternetCloseHandle)> internetCloseHandle(L"wininet.dll",
                                                                     "InternetCloseHandle");
OptionalFunction<decltype(&InternetCrackUrlW)> internetCrackUrl(L"wininet.dll",
                                                                "InternetCrackUrlW");

bool WinInetPresent()
{
    return internetOpen.Get() && internetConnect.Get() && httpOpenRequest.Get() &&
           internetSetOption.Get() && httpSendRequest.Get() && httpQueryInfo.Get() &&
           internetReadFile.Get() && internetCloseHandle.Get() && internetCrackUrl.Get();
}

// A WinINet handle (root, connection or request), closed by its owner.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    ~InternetHandle()
    {
        if (handle)
            internetCloseHandle.Get()(handle);
    }
    InternetHandle(const InternetHandle &) = delete;
    InternetHandle &operator=(const InternetHandle &) = delete;

    explicit operator bool() const { return handle != nullptr; }
    HINTERNET Get() const { return handle; }

private:
    HINTERNET handle;
};

std::wstring Widen(const char *text)
{
    if (!text)
        return std::wstring();
    std::wstring out((size_t)Utf8ToUtf16(text, nullptr, 0), L'\0');
    out.resize((size_t)Utf8ToUtf16(text, out.data(), (int)out.size()));
    return out;
}

// Stores "<step> err <last system error>\n" as the reply's error and writes it
// to the debug output.
void SetStepError(HttpReply &reply, const char *step)
{
    char text[errorTextSize];
    FormatBounded(text, sizeof(text), "%s err %d\n", step, (int)GetLastError());
    DebugA("%s", text);
    reply.error.Init(text);
}

// The object path of the request line: the URL's own path (or "/"), then the
// request path after exactly one slash, then the URL's query.
std::wstring JoinObjectPath(const std::wstring &base, const std::wstring &path,
                            const std::wstring &query)
{
    std::wstring out = base.empty() || base[0] != L'/' ? L"/" + base : base;
    size_t skip = path.find_first_not_of(L'/');
    if (skip != std::wstring::npos) {
        if (out.back() != L'/')
            out += L'/';
        out.append(path, skip, std::wstring::npos);
    }
    return out + query;
}

bool ResolveUrl(const std::wstring &url, const std::wstring &path, HttpTarget &target)
{
    // Null pointers with non-zero lengths ask the parser for positions inside
    // `url`, so no component can overflow a buffer of ours.
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = 1;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!WinInetPresent()) {
        DebugA("WinInet missing\n");
        return false;
    }
    if (!internetCrackUrl.Get()(url.c_str(), (DWORD)url.size(), 0, &parts)) {
        DebugA("InternetCrackUrl err(%d)\n", (int)GetLastError());
        return false;
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        DebugA("Scheme not http/https\n");
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return false;
    }
    if (parts.dwHostNameLength == 0 || parts.dwHostNameLength >= maxUrlHost ||
        parts.dwUrlPathLength + parts.dwExtraInfoLength >= maxUrlPath) {
        SetLastError(parts.dwHostNameLength ? ERROR_INSUFFICIENT_BUFFER
                                            : ERROR_INTERNET_INVALID_URL);
        DebugA("InternetCrackUrl err(%d)\n", (int)GetLastError());
        return false;
    }
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    std::wstring base =
        parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) : std::wstring();
    std::wstring query = parts.lpszExtraInfo
                             ? std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength)
                             : std::wstring();
    target.objectPath = JoinObjectPath(base, path, query);
    return true;
}

DWORD RequestFlags(bool secure, uint32_t opts)
{
    DWORD flags =
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_CACHE_WRITE;
    if (secure)
        flags |= INTERNET_FLAG_SECURE;
    if (opts & HTTP_OPT_IGNORE_CERT)
        flags |= INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID;
    return flags;
}

std::wstring CurrentUserAgent()
{
    AcquireSRWLockShared(&userAgentLock);
    std::wstring agent = userAgent;
    ReleaseSRWLockShared(&userAgentLock);
    return agent;
}

// False when the server sent no status line. Wine lets the send succeed when
// the server closes without a reply, where the system fails the send with an
// invalid-response error; both then end as a failed send.
bool QueryStatus(HINTERNET request, uint32_t &status)
{
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (!httpQueryInfo.Get()(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number,
                             &size, nullptr) ||
        number == 0) {
        SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return false;
    }
    status = number;
    return true;
}

// The length the server announced; false when it sent none (a chunked or
// connection-delimited body).
bool AnnouncedLength(HINTERNET request, uint64_t &length)
{
    wchar_t text[32];
    DWORD size = sizeof(text);
    if (!httpQueryInfo.Get()(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr))
        return false;
    wchar_t *end = nullptr;
    length = wcstoull(text, &end, 10);
    return end != text && *end == 0;
}

enum class ReadRoom { Ready, AtLimit, Refused };

// Keeps at least one step of committed room free while the limit allows;
// at the limit the last, smaller room is still read into.
ReadRoom MakeReadRoom(VBuf &buf)
{
    if (buf.RemainingRoom() >= replyStep)
        return ReadRoom::Ready;
    uint64_t grow = buf.Limit() - buf.Committed();
    if (grow > replyStep)
        grow = replyStep;
    if (grow)
        return buf.Commit(grow) ? ReadRoom::Ready : ReadRoom::Refused;
    return buf.RemainingRoom() ? ReadRoom::Ready : ReadRoom::AtLimit;
}

// A full buffer is only an error when the body goes on: one more byte is
// asked for to tell a body that ends exactly at the limit from a longer one.
bool BodyEndsHere(HINTERNET request, HttpReply &reply, bool &ended)
{
    BYTE probe;
    DWORD got = 0;
    if (!internetReadFile.Get()(request, &probe, 1, &got)) {
        SetStepError(reply, "InternetReadFile");
        return false;
    }
    ended = got == 0;
    return true;
}

// Reads the whole body into `buf`; false with the reply's error set.
bool ReadReplyBody(HINTERNET request, VBuf &buf, HttpReply &reply)
{
    for (;;) {
        ReadRoom room = MakeReadRoom(buf);
        if (room == ReadRoom::Refused) {
            SetStepError(reply, "vbuf grow");
            return false;
        }
        if (room == ReadRoom::AtLimit) {
            bool ended = false;
            if (!BodyEndsHere(request, reply, ended))
                return false;
            if (ended)
                return true;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            SetStepError(reply, "vbuf grow");
            return false;
        }
        DWORD got = 0;
        if (!internetReadFile.Get()(request, buf.Base() + buf.Used(), (DWORD)buf.RemainingRoom(),
                                    &got)) {
            SetStepError(reply, "InternetReadFile");
            return false;
        }
        if (got == 0)
            break;
        buf.AddUsed(got);
    }
    // WinINet ends the body quietly when the server closes the connection
    // early; a body shorter than announced is incomplete, not a reply.
    uint64_t announced = 0;
    if (AnnouncedLength(request, announced) && buf.Used() < announced) {
        SetLastError(ERROR_INTERNET_CONNECTION_RESET);
        SetStepError(reply, "InternetReadFile");
        return false;
    }
    return true;
}

struct AsyncRequest {
    std::string host;
    std::string path;
    uint32_t opts;
    HWND hwnd;
    UINT msg;
};

DWORD WINAPI AsyncRequestThread(void *param)
{
    std::unique_ptr<AsyncRequest> request(static_cast<AsyncRequest *>(param));
    std::unique_ptr<HttpReply> reply(new (std::nothrow) HttpReply);
    if (!reply) {
        DebugA("HttpRequestAsync: no memory for the reply\n");
        return 1;
    }
    HttpRequest(request->host.c_str(), request->path.c_str(), nullptr, 0, *reply, request->opts);
    DebugU8("payload(%lld/%d) = %.*s err=%s\n", 0LL, (int)reply->status, 0, "", reply->error.Str());
    // A window that is gone cannot take the reply; it is freed here instead.
    if (request->hwnd && PostMessageW(request->hwnd, request->msg, 0, (LPARAM)reply.get()))
        reply.release();
    return 0;
}
} // namespace

bool ResolveHttpTarget(const char *hostOrUrl, const char *path, uint32_t opts, HttpTarget &target)
{
    std::wstring hostText = Widen(hostOrUrl);
    std::wstring pathText = Widen(path);
    if (hostText.find(L"://") != std::wstring::npos)
        return ResolveUrl(hostText, pathText, target);
    target.host = hostText;
    target.secure = (opts & HTTP_OPT_HTTPS) != 0;
    target.port = target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    target.objectPath = JoinObjectPath(std::wstring(), pathText, std::wstring());
    return true;
}

uint32_t HttpRequest(const char *hostOrUrl, const char *path, const void *body, DWORD bodyLen,
                     HttpReply &reply, uint32_t opts)
{
    reply.status = 0;
    reply.body.Clear();
    reply.error.Init("");

    VBuf buf;
    if (!buf.Reserve(replyStep, replyLimit)) {
        SetStepError(reply, "vbuf grow");
        return 0;
    }
    if (!WinInetPresent()) {
        SetStepError(reply, "LoadLibrary(wininet.dll)");
        return 0;
    }
    HttpTarget target;
    if (!ResolveHttpTarget(hostOrUrl, path, opts, target)) {
        SetStepError(reply, "URL parse");
        return 0;
    }

    InternetHandle root(internetOpen.Get()(CurrentUserAgent().c_str(), INTERNET_OPEN_TYPE_PRECONFIG,
                                           nullptr, nullptr, 0));
    if (!root) {
        SetStepError(reply, "InternetOpen");
        return 0;
    }
    InternetHandle connection(internetConnect.Get()(root.Get(), target.host.c_str(), target.port,
                                                    nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) {
        SetStepError(reply, "InternetConnect");
        return 0;
    }
    InternetHandle request(httpOpenRequest.Get()(
        connection.Get(), opts & HTTP_OPT_GET ? L"GET" : L"POST", target.objectPath.c_str(),
        L"HTTP/1.1", nullptr, nullptr, RequestFlags(target.secure, opts), 0));
    if (!request) {
        SetStepError(reply, "HttpOpenRequest");
        return 0;
    }
    DWORD timeout = (DWORD)timeoutMs;
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                         INTERNET_OPTION_RECEIVE_TIMEOUT})
        internetSetOption.Get()(request.Get(), option, &timeout, sizeof(timeout));
    DebugU8("host=%s path=%s data_len=%d\n", Utf16ToUtf8Tmp(target.host.c_str()),
            Utf16ToUtf8Tmp(target.objectPath.c_str()), (int)bodyLen);

    if (!httpSendRequest.Get()(request.Get(), requestHeader, (DWORD)wcslen(requestHeader),
                               const_cast<void *>(body), bodyLen)) {
        SetStepError(reply, "HttpSendRequest");
        return 0;
    }
    if (!QueryStatus(request.Get(), reply.status)) {
        SetStepError(reply, "HttpSendRequest");
        return 0;
    }
    DebugA("status=%d\n", (int)reply.status);

    if (!ReadReplyBody(request.Get(), buf, reply))
        return reply.status;
    if (!reply.body.Set(buf.Base(), (size_t)buf.Used())) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        SetStepError(reply, "vbuf grow");
    }
    return reply.status;
}

bool HttpRequestAsync(const char *host, const char *path, HWND hwnd, UINT msg)
{
    std::unique_ptr<AsyncRequest> request(new (std::nothrow) AsyncRequest);
    if (!request)
        return false;
    request->host = host ? host : "";
    request->path = path ? path : "";
    request->opts = HTTP_OPT_GET | (WinVersion().major >= 6 ? HTTP_OPT_HTTPS : 0);
    request->hwnd = hwnd;
    request->msg = msg;
    HANDLE thread = CreateThread(nullptr, 0, AsyncRequestThread, request.get(), 0, nullptr);
    if (!thread)
        return false;
    request.release();
    CloseHandle(thread);
    return true;
}

void SetUserAgent(const char *product)
{
    const WindowsVersion &version = WinVersion();
    char text[userAgentSize];
    FormatBounded(text, sizeof(text), "%s (Windows NT %d.%d.%d%s)", product ? product : "",
                  (int)version.major, (int)version.minor, (int)version.build, "; Win64");
    AcquireSRWLockExclusive(&userAgentLock);
    Utf8ToUtf16(text, userAgent, userAgentSize);
    ReleaseSRWLockExclusive(&userAgentLock);
}

void SetHttpTimeout(DWORD milliseconds)
{
    InterlockedExchange(&timeoutMs, (LONG)milliseconds);
}
