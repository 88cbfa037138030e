// Opening and binding the three core libraries of one core variant, shared by the core
// loader and the synchronisation test, and the failure texts both of them report.
#pragma once
#include <cstdint>

#include "emuvs/CoreInterface.h"

namespace coretext {
inline constexpr char16_t kKormainLoad[] = u"无法载入kormain.dll";
inline constexpr char16_t kKorleadLoad[] = u"无法载入korlead.dll";
inline constexpr char16_t kKorfollLoad[] = u"无法载入korfoll.dll";
inline constexpr char16_t kBindFailed[] = u"装载KorBootInf失败";
inline constexpr char16_t kInitFileOpen[] = u"装载初始化文件失败";
inline constexpr char16_t kMallocFailed[] = u"申请内存空间失败";
inline constexpr char16_t kInitFailed[] = u"KorbootInit失败";
inline constexpr char16_t kLoadGameFailed[] = u"载入游戏失败";
inline constexpr char16_t kInitFileWrong[] = u"初始化文件错误";
inline constexpr char16_t kTimingFailed[] = u"记时系统初始化失败";
inline constexpr char16_t kSyncFailed[] = u"同步测试失败";
inline constexpr char16_t kInitFileWrite[] = u"生成初始档失败";
}  // namespace coretext

enum CoreFamily { kFamilyKormain = 0, kFamilyKorlead = 1, kFamilyKorfoll = 2 };

// The three libraries of one variant, in family order.
struct CoreLibraries {
    void* handles[3] = {nullptr, nullptr, nullptr};
};

// Loads "lib<family><suffix>.so" from the working directory for kormain, korlead and
// korfoll in that order and binds the nine entry points of each into `infs` (cleared
// first). A suffix must be a plain name piece (no separator), so that no library outside
// the folder can be named. On failure sets the core error text, frees what it loaded and
// returns 1.
uint32_t OpenCoreLibraries(const char16_t* suffix, CoreLibraries* libs, KorBootInf* infs[3]);
// Frees every loaded library of the set, newest first.
void CloseCoreLibraries(CoreLibraries* libs);

// Copies `text` into the core error text, cut to fit. Any thread.
void SetCoreErrorText(const char16_t* text);
