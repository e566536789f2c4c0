#pragma once
// The fuzz targets: the MP4 metadata library, its reader of sample tables, edit lists and
// fragments, its chapter code, the cutter, the demuxer and the segment lists. Each takes one input and returns 0; a broken invariant
// aborts (__builtin_trap), so libFuzzer keeps the input and the replay test fails. The
// libFuzzer entry points (*Fuzzer.cpp) and the regression replay test call these.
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

// Opens the sample tables of the first track of the bytes (with its fragments, and reads its
// edit list), walks every sample, and checks that moving anywhere, time and sync lookups and the
// longest durations agree with the walk.
int FuzzSampleTables(const std::uint8_t* data, std::size_t size);

// Cuts the range the last four bytes choose out of the other bytes taken as a whole source file,
// and checks that the output reads back with exactly the planned samples, byte for byte, or that
// the cut was refused with nothing written.
int FuzzCutter(const std::uint8_t* data, std::size_t size);

// Reads the chapters of the bytes (chapter list and chapter track), then writes two chapters into
// a copy and checks that they read back and that nothing outside the movie region changed.
int FuzzChapters(const std::uint8_t* data, std::size_t size);

// Demuxes the bytes as an MPEG-4 file (packets in order, within the file and their count), and
// decodes them: exactly the promised number of frames, before and after a seek.
int FuzzDemuxer(const std::uint8_t* data, std::size_t size);

// Reads the bytes as a segment list (labels, CSV, JSON or a cue sheet): an error, or entries in
// range; a cue sheet written from what was read reads back as the same parts, to the frame.
int FuzzSegmentList(const std::uint8_t* data, std::size_t size);

}  // namespace zentova::fuzz
