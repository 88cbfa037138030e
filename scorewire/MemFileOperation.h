// The two byte streams: a growable memory buffer and a buffered file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scorewire/ToolsInterface.h"

namespace MemFileOperation {

// Over a file opened for reading ("rb"), or created for reading and writing ("wb+") when it
// cannot be opened. Without a file every operation answers with its "no file" value.
class CFileOperation : public ToolsInterface::IMemFileOperation {
public:
    explicit CFileOperation(const std::string& path);
    ~CFileOperation() override;
    CFileOperation(const CFileOperation&) = delete;
    CFileOperation& operator=(const CFileOperation&) = delete;

    bool IsFile() const override { return true; }
    bool Close() override;
    int Eof() override;
    int Error() override;
    int Flush() override;
    int GetChar() override;
    int GetPos(int64_t* position) override;
    char* GetString(char* buffer, int n) override;
    bool Open() override;
    int PutChar(int c) override;
    int PutString(const char* text) override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    int Seek(int64_t offset, int origin) override;
    int SetPos(const int64_t* position) override;
    int64_t Tell() override;
    size_t Write(const void* data, size_t size, size_t count) override;
    void Rewind() override;

private:
    FILE* file = nullptr;
    std::string path;
};

// A byte buffer with a position; growth is zero-filled, and a position past the end is
// allowed (a write there lands at the end). A write that would grow the buffer past
// maxSize writes nothing.
class CMemOperation : public ToolsInterface::IMemFileOperation {
public:
    explicit CMemOperation(size_t maxSize = SIZE_MAX) : maxSize(maxSize) {}

    bool IsFile() const override { return false; }
    bool Close() override { return true; }
    int Eof() override;
    int GetChar() override;
    int GetPos(int64_t* position) override;
    // Copies up to a newline (kept) or n - 1 bytes and terminates them; null at the end.
    char* GetString(char* buffer, int n) override;
    bool Open() override;
    int PutChar(int c) override;
    int PutString(const char* text) override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    int Seek(int64_t offset, int origin) override;
    int SetPos(const int64_t* position) override;
    int64_t Tell() override { return position; }
    size_t Write(const void* data, size_t size, size_t count) override;
    void Rewind() override { position = 0; }

    size_t Size() const { return buffer.size(); }
    const std::vector<unsigned char>& Bytes() const { return buffer; }

private:
    std::vector<unsigned char> buffer;
    uint32_t position = 0;
    size_t maxSize;
};

}  // namespace MemFileOperation
