#pragma once
// The audio library: decoding and playback of MPEG-4 audio (AAC, Apple Lossless) behind
// 32-bit stream handles, on FFmpeg (libavformat, libavcodec, libswresample) for decoding and
// SDL2 for output.
//
// What callers rely on:
//  1. Decoded data are interleaved samples, one value per channel per frame. A float stream's
//     byte scale is bytes = frames * 4 * channels; a 16-bit stream (no `sfFloat`) delivers
//     int16 values and its scale is frames * 2 * channels. Lengths, positions and
//     conversions of a stream are all on its own scale.
//  2. Lengths and positions are exact: the number of frames the decoder delivers after the
//     container's edit list / encoder delay is applied (AAC priming removed, final padding
//     cut). A playable and a decoding stream of one file share this byte scale.
//  3. Byte/second conversions use the stream's sample rate and are mutual inverses on whole
//     frames.
//  4. Each read advances the decode position by what it returned; a decoding stream reports
//     `casStopped` from ChannelIsActive once its data are exhausted. Setting a position lands
//     on that exact frame: a read after it returns what a continuous read returns there.
//  5. Samples are nominally within -1.0 .. 1.0.
//  6. ChannelGetPosition and ChannelIsActive may be called from a second thread while the
//     first plays, pauses or seeks a stream.
//
// Seeks are exact to the frame. Lossless audio comes out bit for bit as in a continuous
// read; lossy audio too, except the noise an AAC encoder may substitute for noise-like bands,
// whose random generator no seek can restore (it differs at the level of that noise). Files
// other than MPEG-4 are decoded up to the target, which is slower.
//
// Streams of any kind can be opened without Init; only playback needs the output device.
// A stream's timeline holds exactly the frames of its length: a packet that fails to decode
// leaves silence of its duration, and a file whose data end early (cut short, damaged) is
// filled with silence up to the length its container gives (capped where the file is cut).
//
// Thread rules: every function may be called from any thread; calls on one handle are
// serialised by the library. ChannelGetPosition and ChannelIsActive never wait for a call in
// progress on the same handle (they read the stream's position and state atomically), so a
// render thread may poll them while another thread seeks, plays or pauses. A handle freed
// by one thread is rejected (aeHandle) by later calls on any thread; a call already running
// on it finishes safely. A played stream has a reader thread that decodes about half a
// second ahead; SDL's audio thread feeds the output device from what it decoded and never
// waits for a lock, a seek or a read, nor calls back into the caller (while the reader is
// behind, the device gets silence and the position stands still). So ChannelSetPosition,
// ChannelPlay, ChannelPause and ChannelStop on a playable stream return at once, without
// waiting for any decoding; StreamFree waits for the reader's current block or seek.
//
// Errors: functions that fail return 0 / false / -1 as documented and set the calling
// thread's error, which ErrorGetCode and ErrorGetText report; calls that succeed set it to
// aeOk.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zentova::audio {

using HSTREAM = std::uint32_t;  // 0 means failure

// Flags for StreamCreateFile.
enum StreamFlags : std::uint32_t {
  sfDecode = 0x1,      // decode only: read with ChannelGetData, cannot be played
  sfFloat = 0x2,       // ChannelGetData delivers 32-bit floats (otherwise 16-bit integers)
  sfPrescan = 0x4,     // exact length (always the case here; accepted for clarity)
};

enum ChannelActivity : int {
  casStopped = 0,
  casPlaying = 1,
  casStalled = 2,
  casPaused = 3,
};

enum ErrorCode : int {
  aeOk = 0,
  aeInit = 1,          // the output device is not initialised / not available
  aeFileOpen = 2,      // file missing or unreadable
  aeFormat = 3,        // not a media file FFmpeg can read
  aeNoAudio = 4,       // the file has no audio track
  aeCodec = 5,         // no decoder for the audio track, or the decoder failed to open
  aeDecode = 6,        // a decoding error
  aeHandle = 7,        // invalid handle
  aeNotPlayable = 8,   // a decode-only stream cannot be played
  aeDevice = 9,        // the output device failed
  aeMemory = 10,
  aeIllegalParam = 11,
  aeNotPlaying = 12,   // pausing a stream that is not playing
};

struct ChannelInfo {
  int frequency = 0;     // sample rate in Hz
  int channels = 0;
  int bitsPerSample = 0; // 32 for float streams, 16 otherwise
  std::string codec;     // FFmpeg's codec name, e.g. "aac", "alac"
  // A set position starts decoding a few packets before it (MPEG-4 files); otherwise the
  // stream is decoded up to it, which takes as long as the audio before it.
  bool seeksDirectly = false;
};

// Opens the default output device (device -1) for playback. Without an audio device this
// fails with aeDevice, but decoding keeps working. Safe to call more than once.
bool Init(int device = -1, int frequency = 44100);
// Closes the output device and frees every stream still open.
void Free();

// Opens the first audio track of `file`. Without sfDecode the stream is playable (and cannot
// be read with ChannelGetData). Fails with aeFileOpen (missing, a folder, unreadable),
// aeFormat (not a media file, or a playable stream of 2^46 frames or more), aeNoAudio,
// aeCodec or aeDecode (nothing decodable).
HSTREAM StreamCreateFile(const std::filesystem::path& file, std::uint32_t flags);
bool StreamFree(HSTREAM handle);  // stops playback first; the handle is never handed out again soon

bool ChannelGetInfo(HSTREAM handle, ChannelInfo& info);
// Length in bytes of the stream's scale; -1 on error.
std::int64_t ChannelGetLength(HSTREAM handle);
double ChannelBytes2Seconds(HSTREAM handle, std::int64_t bytes);  // < 0 on error (also for bytes < 0)
// -1 on error (also for negative or non-finite seconds). Whole frames: the frame that holds
// the time, where a time that is a frame's own start (up to the rounding of a double) gives
// that frame, so Seconds2Bytes(Bytes2Seconds(b)) == b for every whole-frame b.
std::int64_t ChannelSeconds2Bytes(HSTREAM handle, double seconds);
// Reads up to `length` bytes of decoded data into `buffer` (decode streams only). Returns
// the bytes written (a multiple of the frame size), 0 at the end, -1 on error.
std::int64_t ChannelGetData(HSTREAM handle, void* buffer, std::uint32_t length);
int ChannelIsActive(HSTREAM handle);  // ChannelActivity; casStopped for an invalid handle
// Bytes; -1 on error. A playing stream's position counts the frames handed to the output
// device (it runs ahead of what is heard by at most one device buffer, about 23 ms).
std::int64_t ChannelGetPosition(HSTREAM handle);
// Moves to the frame that holds byte `bytes` (0 ... length; aeIllegalParam outside). A
// playing stream goes on playing from there; a stopped or paused one stays so. The position
// is set at once; a playable stream's reader seeks on its own, and should that fail (the
// file changed or went away) playback stops there and the reason goes to standard error.
bool ChannelSetPosition(HSTREAM handle, std::int64_t bytes);
// Plays a playable stream from its position (a paused one resumes); from the start with
// `restart`, or when it has played to its end. Fails with aeInit before Init succeeded,
// aeNotPlayable for a decoding stream, aeDevice when the output device cannot be opened.
// A stream that plays to its end becomes casStopped with its position at the length.
bool ChannelPlay(HSTREAM handle, bool restart = false);
bool ChannelPause(HSTREAM handle);  // aeNotPlaying unless playing; the position stays
bool ChannelStop(HSTREAM handle);   // stops playing (or pausing); the position stays

int ErrorGetCode();             // the calling thread's last error (ErrorCode)
std::string ErrorGetText();     // a readable reason for it, e.g. "file not found: /a/b.m4a"

}  // namespace zentova::audio
