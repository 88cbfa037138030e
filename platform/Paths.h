// Where the program and its libraries live.
#pragma once
#include <filesystem>
#include <string>

namespace platform {

// Folder of the running executable (/proc/self/exe).
std::filesystem::path ProgramFolder();

// Folder of the shared object (or executable) that contains `address`.
std::filesystem::path ModuleFolder(const void* address);

// Makes the program's folder the working directory; false when it cannot.
bool EnterProgramFolder();

// True for a single plain file name from outside: not empty, no separator, not "." or "..".
bool IsPlainFileName(const std::string& name);
bool IsPlainFileName(const std::u16string& name);

}  // namespace platform
