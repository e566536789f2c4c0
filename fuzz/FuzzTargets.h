#pragma once
// The fuzz targets of the MP4 metadata library. Each takes one input and returns 0; a broken
// invariant aborts (__builtin_trap), so libFuzzer keeps the input and the replay test fails.
// The libFuzzer entry points (*Fuzzer.cpp) and the regression replay test call these.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zentova::fuzz {

// Loads a tag from the bytes (buffered and unbuffered), reads every field, and checks that
// items and Xtra entries survive being written and read back.
int FuzzLoadTag(const std::uint8_t* data, std::size_t size);

// Saves a tag into the bytes (the last byte picks the mode and options), or a tag read from
// the bytes into a small good file, and checks that only the metadata region changed, the
// chunk offsets follow the media, a failed save changed nothing, and the tag reads back.
int FuzzSaveTag(const std::uint8_t* data, std::size_t size);

}  // namespace zentova::fuzz
