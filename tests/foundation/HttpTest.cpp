// The HTTP client against a small server of the test's own on 127.0.0.1:
// replies with and without bodies, bodies that make the reply buffer grow up
// to and past its limit, servers that close early, the request the client
// sends, where requests go, and the reply posted to a window.
// Winsock must come before anything that includes windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include "foundation/Http.h"
#include "foundation/SystemInfo.h"
#include "support/LocalHttpServer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// Guards against a hang only; a request to the local server takes milliseconds.
constexpr DWORD replyTimeoutMs = 20000;

// Spreads the index over the byte values, so a block that is dropped, doubled or moved shows up in
// the comparison, which a body of equal bytes would hide. Byte 0 is 0x00 and byte 1 is 0xBB. The
// same size gives the same body each time.
std::string PatternBody(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; i++)
        body[i] = (char)((i * 2654435761u) >> 13);
    return body;
}

std::string BodyOf(const HttpReply &reply)
{
    // A reply that stored no body has no buffer, and a std::string must not be built from a null
    // pointer.
    if (!reply.body.Buf())
        return std::string();
    return std::string((const char *)reply.body.Buf(), reply.body.Len());
}

bool StartsWith(const std::string &text, const std::string &prefix)
{
    // A text shorter than the prefix compares unequal, and an empty prefix fits any text.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The checks every reply row makes: status, body with its zero byte after it,
// and the error text (empty, or starting with the expected step's text).
void ExpectReply(const char *row, uint32_t returned, const HttpReply &reply, uint32_t status,
                 const std::string &body, const std::string &errorPrefix)
{
    EXPECT_EQ(returned, reply.status) << row;
    EXPECT_EQ(reply.status, status) << row;
    EXPECT_EQ(BodyOf(reply), body) << row;
    // An empty prefix means that success is expected. Otherwise only the start of the error text
    // is compared, which lets a row leave the error number open.
    if (errorPrefix.empty()) {
        EXPECT_STREQ(reply.error.Str(), "") << row;
        // Leaves this function before the next line would read through a null pointer; the calling
        // test goes on with its next row.
        ASSERT_NE(reply.body.Buf(), nullptr) << row << ": a stored body has storage";
        // Index Len() lies just behind the body, so the buffer must hold one byte more than the
        // body's length.
        EXPECT_EQ(reply.body.Buf()[reply.body.Len()], 0) << row << ": zero byte after the body";
    } else {
        EXPECT_TRUE(StartsWith(reply.error.Str(), errorPrefix))
            << row << ": error was \"" << reply.error.Str() << "\"";
    }
}

class HttpClient : public testing::Test {
protected:
    // Each test runs on a fixture object of its own and so gets a fresh server with no earlier
    // requests. If the start fails, the test body is not run.
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    LocalHttpServer server;
};

TEST_F(HttpClient, RepliesCarryStatusAndBody)
{
    // A status and an error can come together: the server that promises 100 bytes and closes after
    // 11 still yields status 200, but the partial body is dropped. If it closes before any header,
    // the status is 0. In the chunked row the pieces of 5 and 6 bytes must be joined into "hello
    // world" without their size lines.
    struct Case {
        const char *name;
        std::string served;
        uint32_t status;
        std::string body;
        std::string errorPrefix;
    } cases[] = {
        {"200 with a body", HttpResponse("200 OK", "{\"ver\":\"3.81\"}"), 200, "{\"ver\":\"3.81\"}",
         ""},
        {"404 keeps its body", HttpResponse("404 Not Found", "no such file"), 404, "no such file",
         ""},
        {"empty 200", HttpResponse("200 OK", ""), 200, "", ""},
        {"body ended by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end",
         200, "until the end", ""},
        {"chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         200, "hello world", ""},
        {"closes inside the body",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly a part", 200, "",
         "InternetReadFile err "},
        {"closes before replying", "", 0, "", "HttpSendRequest err "},
    };
    for (const Case &c : cases) {
        // The reply has to be in place before the request goes out.
        server.SetReply(c.served);
        HttpReply reply;
        uint32_t status = HttpRequest(server.Url().c_str(), "tarvonex-update.dat", nullptr, 0,
                                      reply, HTTP_OPT_GET);
        ExpectReply(c.name, status, reply, c.status, c.body, c.errorPrefix);
    }
}

TEST_F(HttpClient, ReplyBufferGrowsUpToItsLimit)
{
    // The sizes sit on the edges of the buffer: 32768 bytes, 98309 bytes, and 10485760 bytes with
    // one more in the last row. ExpectReply also reads the zero byte after the body, so at the
    // exact sizes there must be room for one byte beyond them.
    struct Case {
        const char *name;
        size_t size;
        std::string errorPrefix;
    } cases[] = {
        {"exactly the first commit", 0x8000, ""},
        {"several grows", 0x8000 * 3 + 5, ""},
        {"exactly the limit", 0xA00000, ""},
        {"one byte past the limit", 0xA00001, "vbuf grow err 122\n"},
    };
    for (const Case &c : cases) {
        std::string body = PatternBody(c.size);
        server.SetReply(HttpResponse("200 OK", body));
        HttpReply reply;
        uint32_t status =
            HttpRequest(server.Url().c_str(), "big.bin", nullptr, 0, reply, HTTP_OPT_GET);
        // Past the limit the status is still 200, since the header had arrived, but the body must
        // be empty and not cut off at the limit.
        ExpectReply(c.name, status, reply, 200, c.errorPrefix.empty() ? body : "", c.errorPrefix);
    }
}

TEST_F(HttpClient, SendsMethodHeaderAgentAndBody)
{
    // The agent is not passed with a request, so it is set once here and holds for both rows.
    SetUserAgent("Tarvonex ver3.80(x64) 412/010/0 abc");
    const WindowsVersion &v = WinVersion();
    // The client adds the system version to the agent text, so the expected line is put together
    // at run time; version 10.0 build 19045 would end in "(Windows NT 10.0.19045; Win64)". The
    // line breaks at both ends make the search match a whole header line.
    std::string agentLine = "\r\nUser-Agent: Tarvonex ver3.80(x64) 412/010/0 abc (Windows NT " +
                            std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                            std::to_string(v.build) + "; Win64)\r\n";
    // Without HTTP_OPT_GET the request is a POST. One path comes without a leading slash and one
    // with it; both must arrive with exactly one.
    struct Case {
        const char *name;
        uint32_t opts;
        const char *path;
        std::string body;
        std::string requestLine;
    } cases[] = {
        {"GET without a body", HTTP_OPT_GET, "tarvonex-update.dat", "",
         "GET /tarvonex-update.dat HTTP/1.1\r\n"},
        {"POST with a body", 0, "/api/check", "{\"id\":\"abc\"}", "POST /api/check HTTP/1.1\r\n"},
    };
    for (const Case &c : cases) {
        server.SetReply(HttpResponse("200 OK", "ok"));
        // The server keeps the requests of earlier rows too. Comparing with this count shows that
        // the call sent exactly one request and makes back() the right one to look at.
        size_t before = server.Requests().size();
        HttpReply reply;
        HttpRequest(server.Url().c_str(), c.path, c.body.data(), (DWORD)c.body.size(), reply,
                    c.opts);
        EXPECT_EQ(reply.status, 200u) << c.name << ": " << reply.error.Str();
        std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        const std::string &request = requests.back();
        EXPECT_TRUE(StartsWith(request, c.requestLine)) << c.name << ":\n" << request;
        // The content type is expected on both rows, even on the GET that has no body.
        EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos)
            << c.name << ":\n"
            << request;
        EXPECT_NE(request.find(agentLine), std::string::npos) << c.name << ":\n" << request;
        size_t headerEnd = request.find("\r\n\r\n");
        // Without the blank line, find returns npos and adding 4 to it would give a meaningless
        // offset. The 4 skips the blank line itself, so the rest is the body, empty for the GET.
        ASSERT_NE(headerEnd, std::string::npos) << c.name;
        EXPECT_EQ(request.substr(headerEnd + 4), c.body) << c.name;
    }
}

TEST_F(HttpClient, UnusableTargetsFailWithoutConnecting)
{
    // Only the first row pins the error number; the other two check just the step that failed. The
    // last host has 1024 characters, one more than is allowed.
    struct Case {
        const char *name;
        std::string url;
        std::string error;
    } cases[] = {
        {"ftp scheme", "ftp://127.0.0.1:21/tarvonex-update.dat", "URL parse err 12006\n"},
        {"no host", "http:///tarvonex-update.dat", "URL parse err "},
        {"host longer than 1023", "http://" + std::string(1024, 'h') + "/x", "URL parse err "},
    };
    for (const Case &c : cases) {
        HttpReply reply;
        // The returned status is checked here on its own, so the next line can hand reply.status
        // to ExpectReply for both arguments.
        EXPECT_EQ(HttpRequest(c.url.c_str(), "", nullptr, 0, reply, HTTP_OPT_GET), 0u) << c.name;
        ExpectReply(c.name, reply.status, reply, 0, "", c.error);
    }
    EXPECT_EQ(server.Connections(), 0u);
}

// No certificate can be made here, so a secure exchange cannot complete; what
// can be seen is that an https URL opens with a TLS handshake, not a request.
TEST_F(HttpClient, HttpsUrlSpeaksTls)
{
    server.SetReply("");
    // Cutting off the 4 characters of "http" keeps the separator, host and port, so the secure
    // request goes to the same local server.
    std::string url = "https" + server.Url().substr(4);
    HttpReply reply;
    EXPECT_EQ(HttpRequest(url.c_str(), "tarvonex-update.dat", nullptr, 0, reply,
                          HTTP_OPT_GET | HTTP_OPT_IGNORE_CERT),
              0u);
    ExpectReply("https", reply.status, reply, 0, "", "HttpSendRequest err ");
    std::vector<std::string> requests = server.Requests();
    // back() on an empty vector is undefined, so the test has to stop here if nothing arrived.
    ASSERT_FALSE(requests.empty());
    // A plain request would start with the "G" of GET.
    EXPECT_EQ(requests.back()[0], tlsHandshake) << requests.back();
}

TEST(HttpTarget, HostsUrlsAndPathsResolve)
{
    // For a bare host the option picks port 80 or 443, while a URL's own scheme and port win over
    // it. Base and path are joined by exactly one slash: "/base/" with "/x.dat" and "/base" with
    // "x.dat" both give "/base/x.dat". With an empty path the URL keeps its own path and query,
    // and a bare host gets "/". Resolving needs no network, so the host names need not exist.
    struct Case {
        const char *name;
        const char *hostOrUrl;
        const char *path;
        uint32_t opts;
        const wchar_t *host;
        uint16_t port;
        bool secure;
        const wchar_t *objectPath;
    } cases[] = {
        {"bare host, plain", "update.test", "tarvonex-update.dat", HTTP_OPT_GET, L"update.test", 80,
         false, L"/tarvonex-update.dat"},
        {"bare host, secure", "update.test", "/dl/setup.exe", HTTP_OPT_GET | HTTP_OPT_HTTPS,
         L"update.test", 443, true, L"/dl/setup.exe"},
        {"bare host, no path", "update.test", "", 0, L"update.test", 80, false, L"/"},
        {"URL port; scheme beats the option", "http://127.0.0.1:8080", "x.dat", HTTP_OPT_HTTPS,
         L"127.0.0.1", 8080, false, L"/x.dat"},
        {"https URL without a port", "https://update.test", "x.dat", 0, L"update.test", 443, true,
         L"/x.dat"},
        {"URL base folder", "http://update.test/base/", "/x.dat", 0, L"update.test", 80, false,
         L"/base/x.dat"},
        {"URL base without a slash", "http://update.test/base", "x.dat", 0, L"update.test", 80,
         false, L"/base/x.dat"},
        {"URL alone, with a query", "http://update.test/file.dat?v=2", "", 0, L"update.test", 80,
         false, L"/file.dat?v=2"},
    };
    for (const Case &c : cases) {
        HttpTarget target;
        ASSERT_TRUE(ResolveHttpTarget(c.hostOrUrl, c.path, c.opts, target)) << c.name;
        EXPECT_EQ(target.host, c.host) << c.name;
        EXPECT_EQ(target.port, c.port) << c.name;
        EXPECT_EQ(target.secure, c.secure) << c.name;
        EXPECT_EQ(target.objectPath, c.objectPath) << c.name;
    }
}

// A message-only window that receives the posted replies without a display.
class PostedReplies : public HttpClient {
protected:
    void SetUp() override
    {
        // The base version starts the server; it is hidden by this override and has to be called
        // by hand.
        HttpClient::SetUp();
        // The window belongs to the thread that runs the test, so replies posted to it land in the
        // queue that WaitForReply reads.
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { DestroyWindow(window); }

    // The reply of the next `replyMsg` posted to the window, or null on time-out.
    std::unique_ptr<HttpReply> WaitForReply(WPARAM *wParam)
    {
        DWORD start = GetTickCount();
        for (;;) {
            MSG msg;
            // The filter takes only this message for this window; other messages stay in the
            // queue.
            if (PeekMessageW(&msg, window, replyMsg, replyMsg, PM_REMOVE)) {
                *wParam = msg.wParam;
                // The message carries a heap object that now belongs to the receiver; the
                // unique_ptr deletes it even when a later check ends the test.
                return std::unique_ptr<HttpReply>((HttpReply *)msg.lParam);
            }
            // Unsigned subtraction stays right when the tick count wraps round: a start of
            // 0xFFFFFFF0 and a present count of 0x10 give 0x20, or 32 ms.
            DWORD elapsed = GetTickCount() - start;
            if (elapsed >= replyTimeoutMs)
                return nullptr;
            // Waits only for the time that is left, which is above 0 after the check before.
            // Another posted message may end the wait too, so the loop looks again instead of
            // taking the wake-up for the reply.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, replyTimeoutMs - elapsed, QS_POSTMESSAGE);
        }
    }

    // Messages from WM_APP up are left to applications, so this one does not clash with the
    // system's or with those of the STATIC class.
    static constexpr UINT replyMsg = WM_APP + 88;
    HWND window = nullptr;
};

TEST_F(PostedReplies, ReplyReachesTheWindow)
{
    // A failed request must be posted like a good one, with status 0 and its error text; otherwise
    // the window would never learn that it ended.
    struct Case {
        const char *name;
        std::string served;
        uint32_t status;
        std::string body;
        std::string errorPrefix;
    } cases[] = {
        {"200 with a body", HttpResponse("200 OK", "IP2:0::Z"), 200, "IP2:0::Z", ""},
        {"404", HttpResponse("404 Not Found", "gone"), 404, "gone", ""},
        {"closes before replying", "", 0, "", "HttpSendRequest err "},
    };
    for (const Case &c : cases) {
        server.SetReply(c.served);
        size_t before = server.Requests().size();
        // A true result does not say how the request ended; that comes with the posted reply.
        ASSERT_TRUE(HttpRequestAsync(server.Url().c_str(), "tarvonex-update.dat", window, replyMsg))
            << c.name;
        // Starts at 1 so that the check for 0 below proves that the value came from the message.
        WPARAM wParam = 1;
        std::unique_ptr<HttpReply> reply = WaitForReply(&wParam);
        // The lines below go through the pointer, so a time-out has to end the test here.
        ASSERT_NE(reply, nullptr) << c.name << ": no reply posted";
        EXPECT_EQ(wParam, 0u) << c.name;
        // The call was given no context, so the reply must carry 0.
        EXPECT_EQ(reply->context, 0u) << c.name;
        ExpectReply(c.name, reply->status, *reply, c.status, c.body, c.errorPrefix);
        std::vector<std::string> requests = server.Requests();
        // Exactly one more request than before shows that the call asked the server once, even in
        // the row where the connection is closed without a reply.
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        EXPECT_TRUE(StartsWith(requests.back(), "GET /tarvonex-update.dat HTTP/1.1\r\n"))
            << c.name << ":\n"
            << requests.back();
    }
}
} // namespace
