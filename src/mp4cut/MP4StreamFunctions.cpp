#include "mp4cut/MP4StreamFunctions.h"

#include <charconv>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "audio/AudioLibrary.h"
#include "mp4cut/cutter/PendingFile.h"
#include "mp4tag/Boxes.h"
#include "mp4tag/MP4Tag.h"
#include "mp4tag/Stream.h"

namespace zentova {
namespace fs = std::filesystem;

int RunAndWait(const std::vector<std::string>& argv, ProcessResult* details,
               const std::function<void(std::string_view)>& outputLine) {
  ProcessOptions options;
  options.standardOutputLine = outputLine;
  // Like a program in a console of its own: a Ctrl-C typed at the caller's terminal is the
  // caller's to handle, and the cut in progress runs to its end.
  options.newProcessGroup = true;
  ProcessResult result = RunProcess(argv, options);
  int code = -1;
  if (result.started) code = result.signal ? 128 + result.signal : result.exitCode;
  if (details) *details = std::move(result);
  return code;
}

std::string FormatCutSeconds(double seconds) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
  if (ec != std::errc()) return "0.000";
  std::string s(text, end);
  if (s == "-0.000") s = "0.000";
  return s;
}

std::string LastLine(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
    const std::size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    if (end > from) return text.substr(from, end - from);
    if (begin == std::string::npos) break;
    end = begin;
  }
  return {};
}

namespace {

std::string Joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    const bool quote = a.empty() || a.find_first_of(" \t\"'\\$`") != std::string::npos;
    line += quote ? "\"" + a + "\"" : a;
  }
  return line;
}

// The source's playtime in seconds through a 16-bit decoding stream; 0 when it cannot be
// decoded.
double QueryPlaytime(const fs::path& source) {
  const audio::HSTREAM stream = audio::StreamCreateFile(source, audio::sfDecode | audio::sfPrescan);
  if (!stream) return 0;
  const double seconds = audio::ChannelBytes2Seconds(stream, audio::ChannelGetLength(stream));
  audio::StreamFree(stream);
  return seconds > 0 ? seconds : 0;
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void RemoveQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

fs::path WithSuffix(const fs::path& p, const char* suffix) {
  fs::path result = p;
  result += suffix;
  return result;
}

// A cutter killed outright (SIGKILL) could not remove its unfinished output: the hidden
// temporary file named after its process ID beside the output. Removes it.
void RemoveKilledCutterLeftovers(const fs::path& output, long pid) {
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  const std::string prefix = cutter::PendingFilePrefix(pid);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) RemoveQuietly(it->path());
}

// Why a cutter run that ended with `code` did not write `output`; removes what a cutter killed
// outright left beside it.
std::string CutterFailure(const ProcessResult& details, int code, const fs::path& output) {
  if (!details.started) return details.error;
  if (details.signal) {
    RemoveKilledCutterLeftovers(output, details.pid);
    std::string why = "the cutter was ended by signal " + std::to_string(details.signal);
    if (const char* name = ::strsignal(details.signal)) why += std::string(" (") + name + ")";
    return why;
  }
  std::string why = LastLine(details.standardError);
  if (why.empty()) why = code == 0 ? "the cutter wrote no output" : "the cutter failed with exit code " + std::to_string(code);
  return why;
}

// Runs the cutter; on failure fills the report's reason and returns false.
bool RunCutter(const std::vector<std::string>& argv, const fs::path& expectedOutput, TCutReport& report) {
  report.commandLines.push_back(Joined(argv));
  ProcessResult details;
  const int code = RunAndWait(argv, &details);
  if (code == 0 && Exists(expectedOutput)) return true;
  report.cutterError = CutterFailure(details, code, expectedOutput);
  return false;
}

// The range in seconds of the source, from positions in units of `reference` (0: seconds; a
// negative end: the end of the source).
void SetRangeSeconds(TCutReport& r, double start, double end, double reference, double playtime) {
  if (reference == 0) reference = playtime;
  if (end < 0) end = reference;
  r.startSeconds = start / reference * playtime;
  r.endSeconds = end / reference * playtime;
}

// START:END as the cutter takes it.
std::string RangeText(const TCutReport& r) {
  return FormatCutSeconds(r.startSeconds) + ":" + FormatCutSeconds(r.endSeconds);
}

}  // namespace

TCutSource::TCutSource(fs::path source, double playtime)
    : path_(std::move(source)), playtime_(playtime > 0 ? playtime : QueryPlaytime(path_)),
      tag_(std::make_unique<mp4tag::TMP4Tag>()) {
  if (playtime_ == 0) throw EMP4CutError("Error: could not query playtime: " + path_.string());
  tag_->LoadFromFile(path_);
}

TCutSource::TagSave& TCutSource::TagSaveFor(const fs::path& cutter) {
  for (auto& [path, save] : tagSaves_)
    if (path == cutter) return save;
  return tagSaves_.emplace_back(cutter, IsOurCutter(cutter) ? TagSave::kUntried : TagSave::kRewrites).second;
}

bool IsOurCutter(const fs::path& cutter) {
  static std::mutex mutex;
  static std::map<fs::path, bool> known;  // guarded by mutex
  std::lock_guard lock(mutex);
  auto it = known.find(cutter);
  if (it == known.end()) {
    ProcessResult version;
    const bool ours = RunAndWait({cutter.string(), "--version"}, &version) == 0 &&
                      version.standardOutput.find("(Zentova MP4 cutter)") != std::string::npos;
    it = known.emplace(cutter, ours).first;
  }
  return it->second;
}

TCutSource::~TCutSource() = default;
TCutSource::TCutSource(TCutSource&&) noexcept = default;
TCutSource& TCutSource::operator=(TCutSource&&) noexcept = default;

namespace {

// The part of an MP4 file a tag save rewrites when it works in place: the first moov box and
// the free boxes right after it. Nothing when the file cannot be read as boxes.
std::optional<std::vector<std::uint8_t>> MovieRegion(const fs::path& file) {
  try {
    mp4tag::TFileStream stream(file, mp4tag::TFileMode::fmOpenRead);
    std::int64_t begin = -1, end = -1;
    mp4tag::ForEachBox(stream, 0, stream.Size(), [&](const mp4tag::TBoxHeader& box) {
      if (begin < 0) {
        if (box.Is("moov")) begin = box.Position, end = box.End();
        return true;
      }
      if (!box.Is("free")) return false;
      end = box.End();
      return true;
    }, true);
    if (begin < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - begin));
    stream.SetPosition(begin);
    stream.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
  } catch (const std::exception& e) {  // an output the cutter wrote but the tag library cannot walk
    std::cerr << "zentova: " << file.string() << ": " << e.what() << "\n";
    return std::nullopt;
  }
}

// Saves the source's tags into the output, unless the cutter has shown that it writes them as
// the save would (`tagSave`, when given, is that knowledge for this source and cutter): the
// first output's save is checked for a change, and the outputs after one that changed nothing
// are not saved again. An output with tags of its own (`changes`) is always saved, from a copy
// of the source's tags.
void SaveTags(mp4tag::TMP4Tag& tag, const fs::path& output, TCutSource::TagSave* tagSave, TCutReport& r,
              const TTagChanges& changes = {}) {
  using TagSave = TCutSource::TagSave;
  if (!changes.Empty()) {
    mp4tag::TMP4Tag own;
    own.Assign(&tag);
    ApplyTagChanges(changes, own);
    SaveTags(own, output, nullptr, r);
    return;
  }
  if (tagSave && *tagSave == TagSave::kChangesNothing) {
    r.tagSaved = r.tagCarried = true;
    return;
  }
  std::optional<std::vector<std::uint8_t>> before;
  if (tagSave && *tagSave == TagSave::kUntried) before = MovieRegion(output);
  r.tagResult = tag.SaveToFile(output, true, kCutTagMemoryLimit);
  r.tagSaved = r.tagResult == mp4tag::mp4rSuccess;
  if (!r.tagSaved) {
    r.tagError = "the tags could not be saved (result " + std::to_string(r.tagResult) + ")";
    if (!tag.LastSaveReport().Error.empty()) r.tagError += ": " + tag.LastSaveReport().Error;
  }
  if (tagSave && *tagSave == TagSave::kUntried) {
    const bool same = r.tagSaved && tag.LastSaveReport().InPlace && before && MovieRegion(output) == before;
    *tagSave = same ? TagSave::kChangesNothing : TagSave::kRewrites;
  }
}

// Steps 5 to 12 of a cut: the range in seconds, the cutter run(s), the tags saved from `tag`.
bool CutRange(const fs::path& source, double playtime, mp4tag::TMP4Tag& tag, double StartPosition,
              double EndPosition, double ReferenceLength, const fs::path& OutputFileName, bool Append,
              bool outputExisted, const fs::path& MP4BoxExe, TCutSource::TagSave* tagSave, TCutReport& r,
              const TTagChanges& changes = {}) {
  SetRangeSeconds(r, StartPosition, EndPosition, ReferenceLength, playtime);

  const fs::path piece = Append ? WithSuffix(OutputFileName, ".kwelotmpsplit") : OutputFileName;
  const std::vector<std::string> split = {MP4BoxExe.string(), "-splitx", RangeText(r), "-v", source.string(), "-out",
                                          piece.string()};
  if (!RunCutter(split, piece, r)) {
    if (Append) RemoveQuietly(piece);
    return false;
  }

  if (Append) {
    if (outputExisted) {
      const fs::path joined = WithSuffix(OutputFileName, ".kwelotmpout");
      const std::vector<std::string> cat = {MP4BoxExe.string(), "-cat", OutputFileName.string(), "-cat",
                                            piece.string(), joined.string()};
      const bool ok = RunCutter(cat, joined, r);
      RemoveQuietly(piece);
      if (!ok) {
        // The existing output stays as it was.
        RemoveQuietly(joined);
        return false;
      }
      std::error_code ec;
      fs::rename(joined, OutputFileName, ec);
      if (ec) {
        r.cutterError = "cannot replace " + OutputFileName.string() + ": " + ec.message();
        RemoveQuietly(joined);
        return false;
      }
    } else {
      std::error_code ec;
      fs::rename(piece, OutputFileName, ec);
      if (ec) {
        r.cutterError = "cannot rename the cut to " + OutputFileName.string() + ": " + ec.message();
        RemoveQuietly(piece);
        return false;
      }
    }
  }
  r.cutterSucceeded = true;
  SaveTags(tag, OutputFileName, tagSave, r, changes);
  return Exists(OutputFileName);
}

void RequireCutter(const fs::path& MP4BoxExe) {
  if (!Exists(MP4BoxExe)) throw EMP4CutError("Error: file not found: " + MP4BoxExe.string());
}

}  // namespace

bool CutMP4Segment(const fs::path& SourceFileName, double StartPosition, double EndPosition, double ReferenceLength,
                   const fs::path& OutputFileName, bool Append, const fs::path& MP4BoxExe, TCutReport* report) {
  TCutReport local;
  TCutReport& r = report ? *report : local;
  r = TCutReport{};
  RequireCutter(MP4BoxExe);
  const bool outputExisted = Exists(OutputFileName);
  mp4tag::TMP4Tag tag;
  tag.LoadFromFile(Append && outputExisted ? OutputFileName : SourceFileName);
  const double playtime = QueryPlaytime(SourceFileName);
  if (playtime == 0) throw EMP4CutError("Error: could not query playtime: " + SourceFileName.string());
  return CutRange(SourceFileName, playtime, tag, StartPosition, EndPosition, ReferenceLength, OutputFileName, Append,
                  outputExisted, MP4BoxExe, nullptr, r);
}

bool CutMP4Segment(TCutSource& Source, double StartPosition, double EndPosition, double ReferenceLength,
                   const fs::path& OutputFileName, const fs::path& MP4BoxExe, TCutReport* report,
                   const TTagChanges& changes) {
  TCutReport local;
  TCutReport& r = report ? *report : local;
  r = TCutReport{};
  RequireCutter(MP4BoxExe);
  return CutRange(Source.Path(), Source.Playtime(), Source.Tag(), StartPosition, EndPosition, ReferenceLength,
                  OutputFileName, false, Exists(OutputFileName), MP4BoxExe, &Source.TagSaveFor(MP4BoxExe), r, changes);
}

std::size_t ArgumentBytes(const TRangeCut& range) {
  // "START:END" has at most 2 × 20 digits and points; each argument has a zero and a pointer.
  return 48 + range.output.native().size() + 2 * (1 + sizeof(char*));
}

void CutMP4Segments(TCutSource& Source, std::span<const TRangeCut> ranges, const fs::path& MP4BoxExe,
                    const TRangeFinished& finished) {
  RequireCutter(MP4BoxExe);
  if (ranges.empty()) return;
  const std::string program = MP4BoxExe.string(), source = Source.Path().string();
  std::vector<std::string> argv = {program, "-splits", source};
  for (const TRangeCut& range : ranges) {
    TCutReport r;
    SetRangeSeconds(r, range.start, range.end, 0, Source.Playtime());
    argv.push_back(RangeText(r));
    argv.push_back(range.output.string());
  }
  TCutSource::TagSave& tagSave = Source.TagSaveFor(MP4BoxExe);

  std::size_t next = 0;  // the first range not yet reported
  // Reports range `next`: written (the tags are saved next), or not, for `why`.
  auto finish = [&](const std::string* why) {
    const TRangeCut& range = ranges[next];
    TCutReport r;
    SetRangeSeconds(r, range.start, range.end, 0, Source.Playtime());
    r.commandLines.push_back(Joined({program, "-splits", source, RangeText(r), range.output.string()}));
    bool ok = false;
    if (why) {
      r.cutterError = *why;
    } else if (!Exists(range.output)) {
      r.cutterError = "the cutter wrote no output";
    } else {
      r.cutterSucceeded = true;
      SaveTags(Source.Tag(), range.output, &tagSave, r, range.tags);
      ok = Exists(range.output);
    }
    ++next;
    finished(next - 1, ok, r);
  };
  // "N ok" or "N failed REASON", N counting from 1, in the order of the ranges.
  auto line = [&](std::string_view text) {
    std::size_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    const std::string_view rest = text.substr(static_cast<std::size_t>(end - text.data()));
    if (ec != std::errc() || number <= next || number > ranges.size()) return;  // not a range's line
    const std::string missing = "the cutter gave no result for this range";
    while (next + 1 < number) finish(&missing);
    if (rest == " ok") {
      finish(nullptr);
    } else if (rest.starts_with(" failed ")) {
      const std::string why(rest.substr(8));
      finish(&why);
    } else {
      finish(&missing);
    }
  };
  ProcessResult details;
  const int code = RunAndWait(argv, &details, line);
  if (next == ranges.size()) return;
  const std::string why = CutterFailure(details, code, ranges[next].output);
  while (next < ranges.size()) finish(&why);
}

}  // namespace zentova
