/*
 * Implements two stdio-like byte streams: CFileOperation forwards each call to a FILE* opened from
 * its path, and CMemOperation keeps a byte vector with a 32-bit position. Both report failure
 * through return values such as -1, 0 or null. A CFileOperation opens its file when it is
 * constructed and again on each Open, so a request that calls Open and Close around every run gets
 * a fresh handle each time.
 */
#include "scorewire/MemFileOperation.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace MemFileOperation {

// ---- file stream ----------------------------------------------------------------------

CFileOperation::CFileOperation(const std::string& filePath) : path(filePath) { Open(); }

CFileOperation::~CFileOperation() { Close(); }

bool CFileOperation::Open() {
    // Any previous handle is closed first, so reopening does not leave it open.
    Close();
    file = std::fopen(path.c_str(), "rb");
    // When the file cannot be opened for reading, it is created, or truncated, for reading and
    // writing.
    if (!file) file = std::fopen(path.c_str(), "wb+");
    return file != nullptr;
}

bool CFileOperation::Close() {
    if (file) std::fclose(file);
    file = nullptr;
    return true;
}

// Without a file, Eof and Error return fixed nonzero values.
int CFileOperation::Eof() { return file ? std::feof(file) : 16; }
int CFileOperation::Error() { return file ? std::ferror(file) : 32; }
int CFileOperation::Flush() { return file ? std::fflush(file) : -1; }
int CFileOperation::GetChar() { return file ? std::fgetc(file) : -1; }

int CFileOperation::GetPos(int64_t* position) {
    if (!file || !position) return -1;
    off_t at = ftello(file);
    if (at < 0) return -1;
    *position = at;
    return 0;
}

char* CFileOperation::GetString(char* buffer, int n) {
    if (!file || !buffer || n <= 0) return nullptr;
    return std::fgets(buffer, n, file);
}

int CFileOperation::PutChar(int c) { return file ? std::fputc(c, file) : -1; }
int CFileOperation::PutString(const char* text) { return file && text ? std::fputs(text, file) : -1; }

size_t CFileOperation::Read(void* buffer, size_t size, size_t count) {
    if (!file || !buffer) return 0;
    return std::fread(buffer, size, count, file);
}

int CFileOperation::Seek(int64_t offset, int origin) {
    if (!file) return -1;
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Only origins 0, 1 and 2 map to SEEK_SET, SEEK_CUR and SEEK_END; any other origin fails
    // without touching the file.
    if (origin < 0 || origin > 2) return -1;
    return fseeko(file, off_t(offset), kWhence[origin]);
}

int CFileOperation::SetPos(const int64_t* position) {
    if (!file || !position) return -1;
    return fseeko(file, off_t(*position), SEEK_SET);
}

int64_t CFileOperation::Tell() { return file ? int64_t(ftello(file)) : -1; }

size_t CFileOperation::Write(const void* data, size_t size, size_t count) {
    if (!file || !data) return 0;
    size_t written = std::fwrite(data, size, count, file);
    // A zero-item write with the error flag set at offset 0 is treated as a read-only handle.
    // freopen then truncates the file, and the write is retried once.
    if (written == 0 && count != 0 && size != 0 && std::ferror(file) && ftello(file) == 0) {
        // Opened for reading only: start the file over for writing.
        file = std::freopen(path.c_str(), "wb+", file);
        // freopen has already closed the old handle, so file stays null and later calls see no
        // file.
        if (!file) return 0;
        written = std::fwrite(data, size, count, file);
    }
    return written;
}

void CFileOperation::Rewind() {
    if (file) std::rewind(file);
}

// ---- memory stream --------------------------------------------------------------------

int CMemOperation::Eof() { return position >= buffer.size() ? -1 : 0; }

// The byte is returned as 0 to 255, so it cannot be mistaken for the -1 end value.
int CMemOperation::GetChar() {
    unsigned char byte;
    return Read(&byte, 1, 1) == 1 ? int(byte) : -1;
}

int CMemOperation::GetPos(int64_t* out) {
    if (!out) return -1;
    *out = int64_t(position);
    return 0;
}

char* CMemOperation::GetString(char* out, int n) {
    if (!out || n <= 0 || position >= buffer.size()) return nullptr;
    // Example: n 5 and bytes "ab\ncd" at position 0 give a limit of 4; "ab\n" is copied and
    // terminated, and the position moves to 3.
    size_t limit = std::min(size_t(n - 1), buffer.size() - position);
    size_t copied = 0;
    while (copied < limit) {
        char c = char(buffer[position + copied]);
        out[copied++] = c;
        if (c == '\n') break;
    }
    out[copied] = 0;
    position += uint32_t(copied);
    return out;
}

bool CMemOperation::Open() {
    // Open only rewinds and keeps the bytes already held, so a later shorter write leaves the old
    // bytes after it.
    position = 0;
    return true;
}

int CMemOperation::PutChar(int c) {
    unsigned char byte = static_cast<unsigned char>(c);
    Write(&byte, 1, 1);
    return 0;
}

int CMemOperation::PutString(const char* text) {
    if (!text) return -1;
    Write(text, 1, std::strlen(text));
    return 0;
}

size_t CMemOperation::Read(void* out, size_t size, size_t count) {
    if (!out || position >= buffer.size()) return 0;
    // count is clamped so that size * count cannot overflow.
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size) count = std::numeric_limits<size_t>::max() / size;
    // The return value counts bytes, not items. Example: 10 bytes at position 8 with Read(out, 4,
    // 1) copies 2 bytes and returns 2.
    size_t n = std::min(size * count, buffer.size() - position);
    std::memcpy(out, buffer.data() + position, n);
    position += uint32_t(n);
    return n;
}

int CMemOperation::Seek(int64_t offset, int origin) {
    int64_t target;
    if (offset < 0) {
        // The magnitude is computed as -(offset + 1) + 1 so that negating INT64_MIN does not
        // overflow.
        uint64_t magnitude = uint64_t(-(offset + 1)) + 1;
        if (origin == 1) {
            if (magnitude >= position) return -1;
            target = int64_t(position) - int64_t(magnitude);
        } else if (origin == 2) {
            if (magnitude >= buffer.size()) {
                // A move before the start, counted from the end, resets the position to 0 and
                // still reports failure.
                position = 0;
                return -1;
            }
            target = int64_t(buffer.size()) - int64_t(magnitude);
        } else {
            return -1;
        }
    } else if (origin == 0) {
        target = offset;
    } else if (origin == 1) {
        target = int64_t(position) + offset;
    } else if (origin == 2) {
        target = int64_t(buffer.size()) + offset;
    } else {
        return -1;
    }
    // The target must fit the 32-bit position. Example: size 100 with Seek(-10, 2) gives 90.
    if (target < 0 || target > int64_t(std::numeric_limits<uint32_t>::max())) return -1;
    position = uint32_t(target);
    return 0;
}

int CMemOperation::SetPos(const int64_t* in) {
    if (!in) return -1;
    // Only the low 32 bits are kept; 0x100000005 sets the position to 5.
    position = uint32_t(uint64_t(*in) & 0xFFFFFFFFu);
    return 0;
}

size_t CMemOperation::Write(const void* data, size_t size, size_t count) {
    if (!data || size == 0 || count == 0) return 0;
    // Rejects any size * count that would overflow.
    if (count > std::numeric_limits<size_t>::max() / size) return 0;
    size_t n = size * count;
    // Example: size 10, position 15 and 3 bytes give start 10, a buffer of 13 and position 13.
    size_t start = std::min(size_t(position), buffer.size());
    if (n > std::numeric_limits<uint32_t>::max() - start) return 0;  // the position is 32 bits
    // maxSize is checked only when the write would grow the buffer; writes that stay inside the
    // buffer always fit.
    if (start + n > buffer.size() && start + n > maxSize) return 0;
    if (start + n > buffer.size()) {
        // An allocation failure is turned into a return of 0, with nothing written.
        try {
            buffer.resize(start + n, 0);
        } catch (const std::bad_alloc&) {
            return 0;
        } catch (const std::length_error&) {
            return 0;
        }
    }
    std::memcpy(buffer.data() + start, data, n);
    position = uint32_t(start + n);
    return n;
}

}  // namespace MemFileOperation
