// Where the program and its libraries live.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// The program's folder: the running executable's (/proc/self/exe), or the one given to
// SetProgramFolder.
std::filesystem::path ProgramFolder();

// Makes `folder` (made absolute against the working directory) the program's folder for
// the rest of the run, for a program that runs in another folder than its executable's.
// Call it once at start, before anything reads the program's folder.
void SetProgramFolder(const std::filesystem::path& folder);

// Folder of the shared object (or executable) that contains `address`.
std::filesystem::path ModuleFolder(const void* address);

// Makes the program's folder the working directory; false when it cannot.
bool EnterProgramFolder();

// The most bytes a file name holds on Linux (UTF-8 for wide names).
constexpr size_t kMaxFileNameBytes = 255;

// True for a single plain file name from outside: not empty, no separator, not "." or "..",
// at most kMaxFileNameBytes bytes (a wide name counted in UTF-8).
bool IsPlainFileName(const std::string& name);
bool IsPlainFileName(const std::u16string& name);

// Appends `text` to the file name `name`, letters, digits and "._-" as they are and every
// other byte as "%XX", while the name stays within kMaxFileNameBytes.
void AppendFileNamePart(std::string& name, const std::string& text);

// The bytes of `text` in UTF-8 (an unpaired surrogate counts as the 3 bytes of its stand-in).
size_t Utf8Bytes(const std::u16string& text);

}  // namespace platform
