// A small HTTP server of the tests' own on 127.0.0.1, started and stopped by
// the test that uses it: prepared replies per path, stalls, and the requests
// it received. Winsock comes first: it must precede windows.h.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Guards against a hang only; a request to the local server takes milliseconds.
constexpr int socketTimeoutMs = 10000;
constexpr char tlsHandshake = 0x16;

// A listener on 127.0.0.1 and an ephemeral port. It answers every connection
// with the bytes prepared for the request's path, or else the general reply,
// and closes it (an empty reply closes at once); a stalled path is never
// answered until the server stops. It keeps each request it read.
class LocalHttpServer {
public:
    ~LocalHttpServer() { Stop(); }

    bool Start()
    {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return false;
        started = true;
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener == INVALID_SOCKET)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int addrLen = sizeof(addr);
        if (bind(listener, (sockaddr *)&addr, sizeof(addr)) != 0 ||
            listen(listener, SOMAXCONN) != 0 ||
            getsockname(listener, (sockaddr *)&addr, &addrLen) != 0)
            return false;
        port = ntohs(addr.sin_port);
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!stopEvent)
            return false;
        thread = std::thread([this] { Serve(); });
        return true;
    }

    void Stop()
    {
        stopping = true;
        if (stopEvent)
            SetEvent(stopEvent);
        if (thread.joinable())
            thread.join();
        for (std::thread &worker : workers)
            worker.join();
        workers.clear();
        if (stopEvent)
            CloseHandle(stopEvent);
        stopEvent = nullptr;
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        listener = INVALID_SOCKET;
        if (started)
            WSACleanup();
        started = false;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }

    void SetReply(const std::string &bytes)
    {
        std::lock_guard<std::mutex> hold(lock);
        reply = bytes;
    }

    // `path` as the request line names it, e.g. "/tarvonex-update.dat".
    void SetRoute(const std::string &path, const std::string &bytes)
    {
        std::lock_guard<std::mutex> hold(lock);
        routes[path] = bytes;
        stalled.erase(path);
    }

    void Stall(const std::string &path)
    {
        std::lock_guard<std::mutex> hold(lock);
        stalled.insert(path);
    }

    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> hold(lock);
        return requests;
    }

    size_t Connections() const { return connections; }

private:
    void Serve()
    {
        while (!stopping) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(listener, &readable);
            timeval wait{0, 50000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
                continue;
            SOCKET client = accept(listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                continue;
            connections++;
            // One thread per connection, so that a stalled answer holds up
            // no other request.
            workers.emplace_back([this, client] {
                Answer(client);
                closesocket(client);
            });
        }
    }

    void Answer(SOCKET client)
    {
        DWORD timeout = socketTimeoutMs;
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof(timeout));
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, (const char *)&timeout, sizeof(timeout));
        std::string request = ReadRequest(client);
        std::string bytes;
        bool stall = false;
        {
            std::lock_guard<std::mutex> hold(lock);
            requests.push_back(request);
            std::string path = RequestPath(request);
            auto route = routes.find(path);
            bytes = route != routes.end() ? route->second : reply;
            stall = stalled.count(path) != 0;
        }
        if (stall)
            WaitForSingleObject(stopEvent, INFINITE);
        // A client that stops reading (a reply past its limit) resets the
        // connection; the send then fails and the connection is simply closed.
        for (size_t sent = 0; sent < bytes.size();) {
            int chunk = (int)std::min<size_t>(bytes.size() - sent, 0x10000);
            int n = send(client, bytes.data() + sent, chunk, 0);
            if (n <= 0)
                break;
            sent += (size_t)n;
        }
        shutdown(client, SD_SEND);
    }

    // The header block and as many body bytes as Content-Length announces. A
    // TLS handshake record (type 22) will never end in a header block, so the
    // first bytes of a secure client are all that is kept.
    static std::string ReadRequest(SOCKET client)
    {
        std::string request;
        size_t wanted = std::string::npos;
        char chunk[4096];
        while (wanted == std::string::npos || request.size() < wanted) {
            int n = recv(client, chunk, sizeof(chunk), 0);
            if (n <= 0)
                break;
            request.append(chunk, (size_t)n);
            if (request[0] == tlsHandshake)
                break;
            size_t headerEnd = request.find("\r\n\r\n");
            if (wanted == std::string::npos && headerEnd != std::string::npos)
                wanted = headerEnd + 4 + AnnouncedLength(request.substr(0, headerEnd));
        }
        return request;
    }

    static std::string RequestPath(const std::string &request)
    {
        size_t start = request.find(' ');
        size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
        return end == std::string::npos ? std::string()
                                        : request.substr(start + 1, end - start - 1);
    }

    static size_t AnnouncedLength(std::string headers)
    {
        for (char &c : headers)
            c = (char)tolower((unsigned char)c);
        size_t at = headers.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : strtoul(headers.c_str() + at + 17, nullptr, 10);
    }

    bool started = false;
    SOCKET listener = INVALID_SOCKET;
    uint16_t port = 0;
    std::thread thread;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping{false};
    // Set by Stop: ends a stalled answer.
    HANDLE stopEvent = nullptr;
    std::atomic<size_t> connections{0};
    std::mutex lock;
    std::string reply;
    std::map<std::string, std::string> routes;
    std::set<std::string> stalled;
    std::vector<std::string> requests;
};

// A whole reply with its status line, length and the body.
inline std::string HttpResponse(const char *statusLine, const std::string &body)
{
    return std::string("HTTP/1.1 ") + statusLine +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
