// Random values that an outsider cannot predict (request ids), from the kernel's source.
#pragma once
#include <cstddef>
#include <cstdint>

void StrongRandomBytes(void* out, size_t length);
uint32_t StrongRandom32();
