// Wiping what a thread's finished calls left behind. A thread's stack outlives the thread
// (the C library keeps it for the next one), and the callees of a request that carried a
// secret (text conversion, compression, encryption) leave copies in frames that no one
// clears: a worker that handled one wipes the stack below it before it ends.
//
// The C library's string functions also leave what they copied or compared in vector
// registers. On CPUs with AVX-512 they use ymm16-ymm31, which code built for plain x86-64
// never touches and no vzeroupper clears, so a secret can stay there for good; and each
// first call of an imported function (lazy binding saves the whole register file with
// xsave) or a signal writes the registers to the stack of the thread that holds them. A
// thread that goes on after it handed a secret to such a function clears the registers as
// soon as it is done.
#pragma once
#include <string.h>

#include <cstddef>

#if defined(__x86_64__)
namespace deadstack {

__attribute__((target("avx512f"), noinline)) inline void ZeroZmm() {
    asm volatile(
        "vzeroall\n\t"  // zmm0-15 whole
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
              "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22",
              "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

__attribute__((target("avx"), noinline)) inline void ZeroYmm() {
    asm volatile("vzeroall" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                 "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

__attribute__((noinline)) inline void ZeroXmm() {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
              "xmm12", "xmm13", "xmm14", "xmm15");
}

}  // namespace deadstack
#endif

// Zeroes the calling thread's vector registers (all that the CPU and the system enable).
// It calls nothing imported, so no register save comes before it.
__attribute__((noinline)) inline void WipeVectorRegisters() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f"))
        deadstack::ZeroZmm();
    else if (__builtin_cpu_supports("avx"))
        deadstack::ZeroYmm();
    else
        deadstack::ZeroXmm();
#endif
}

// Wipes the calling thread's vector registers, then `bytes` of its stack below the caller's
// frame (the registers first: the wipe's own call may save them below the area).
__attribute__((noinline)) inline void WipeDeadStack(size_t bytes = 256 * 1024) {
    WipeVectorRegisters();
    unsigned char* area = static_cast<unsigned char*>(__builtin_alloca(bytes));
    explicit_bzero(area, bytes);
}
