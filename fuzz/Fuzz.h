// The harness registry of tolvex-fuzz: each harness names itself, takes one input and
// gives its seed inputs (written by `TOLVEX_FUZZ_SEEDS=DIR fuzz-<name>`).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

struct Target {
    const char* name;
    void (*run)(const uint8_t* data, size_t size);
    std::vector<Bytes> (*seeds)();
};

struct Registration {
    explicit Registration(const Target& target);
};

#define TOLVEX_FUZZ_TARGET(name, run, seeds) \
    static const ::fuzz::Registration fuzz_registration_##run{::fuzz::Target{name, run, seeds}};

// Reads an input from the front; past the end every read gives zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    uint8_t U8() {
        if (!left_) return 0;
        --left_;
        return *p_++;
    }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    uint32_t U32() { return uint32_t(U16()) | uint32_t(U16()) << 16; }
    // Up to n bytes (fewer at the end).
    Bytes Take(size_t n) {
        n = n < left_ ? n : left_;
        Bytes b(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return b;
    }
    Bytes Rest() { return Take(left_); }
    size_t left() const { return left_; }
    const uint8_t* here() const { return p_; }

private:
    const uint8_t* p_;
    size_t left_;
};

// A copy of bytes in a heap block of exactly their size, for handing to the code under test:
// a read past the end then meets AddressSanitizer's redzone, where a vector's spare
// capacity or a fixed receive buffer would hide it. An empty copy is a block of no bytes,
// not a null pointer, so that any read of it is caught too.
class Exact {
public:
    Exact(const uint8_t* data, size_t size) : bytes_(new uint8_t[size]), size_(size) {
        if (size) std::memcpy(bytes_.get(), data, size);
    }
    explicit Exact(const Bytes& b) : Exact(b.data(), b.size()) {}
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_;
};

// Splits an input at each occurrence of the 4-byte separator "FUZ|" (for harnesses that
// feed several datagrams or frames per input). Each part's capacity is its size; still,
// hand the code under test an Exact copy of what it parses.
std::vector<Bytes> SplitParts(const uint8_t* data, size_t size);
Bytes JoinParts(const std::vector<Bytes>& parts);

// A folder of this process's own under the temporary folder, removed at exit; file
// harnesses write the input there and enter it while the product reads it.
const std::filesystem::path& ScratchFolder();
void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size);

// Enters the scratch folder for its lifetime (the product reads names relative to the
// working folder); the corpus paths libFuzzer was given stay valid outside it.
class InScratchFolder {
public:
    InScratchFolder();
    ~InScratchFolder();
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;

private:
    int previous_;
};

// A clock the harnesses step by hand, so that time-outs and rate windows pass at once.
void UseSteppedClock();
void StepClock(uint32_t ms);

inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}
inline Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

}  // namespace fuzz
