// The library's internal interfaces: byte streams that receive reply bodies and supply
// upload data, and HTTP requests. Only the library's own calls use them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Event;
}

namespace ToolsInterface {

// A stdio-like byte stream: in memory or over a file.
class IMemFileOperation {
public:
    virtual ~IMemFileOperation() = default;
    virtual bool IsFile() const = 0;
    virtual void NoOp() {}
    virtual bool Close() = 0;
    virtual int Eof() = 0;
    virtual int Error() { return 0; }
    virtual int Flush() { return 0; }
    virtual int GetChar() = 0;
    virtual int GetPos(int64_t* position) = 0;
    virtual char* GetString(char* buffer, int n) = 0;
    virtual bool Open() = 0;
    virtual int PutChar(int c) = 0;
    virtual int PutString(const char* text) = 0;
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    // origin: 0 start, 1 current position, 2 end.
    virtual int Seek(int64_t offset, int origin) = 0;
    virtual int SetPos(const int64_t* position) = 0;
    virtual int64_t Tell() = 0;
    virtual size_t Write(const void* data, size_t size, size_t count) = 0;
    virtual void Rewind() = 0;
};

// Where a request puts the reply body. Not owned; null refuses every body.
class CSetOperation {
public:
    virtual ~CSetOperation() = default;
    IMemFileOperation* stream = nullptr;
};

// Run results of IHttpRequest::Perform without a completion event.
enum : int { kRunDone = 2, kRunError = 3, kRunStopped = 4 };

class IHttpRequest {
public:
    virtual ~IHttpRequest() = default;
    // Without a completion event: runs on the calling thread and returns kRunDone,
    // kRunError or kRunStopped. With one: runs on a worker thread that signals the event
    // at its end, and returns nonzero.
    virtual int Perform() = 0;
    // Ends a running transfer promptly (from any thread); a threaded run is joined.
    virtual void Stop() = 0;
    virtual bool Succeeded() const = 0;
    virtual void SetUrl(const std::string& url) = 0;
    virtual void SetUserAgent(const std::string& agent) = 0;
    virtual void SetHeaders(const std::vector<std::string>& headers) = 0;
    // Only the fourth value counts: the whole transfer's limit in milliseconds (<= 0: none).
    virtual void SetTimeout(int32_t, int32_t, int32_t, int32_t totalMs) = 0;
    // Not owned, never closed; null makes Perform run on the calling thread.
    virtual void SetCompletionEvent(platform::Event* event) = 0;
};

}  // namespace ToolsInterface
