// zentova-cli copy-tags: the metadata of one MP4 file written into another, as the cut does
// for every piece it saves.
#include <filesystem>
#include <iostream>

#include "cli/Command.h"
#include "mp4cut/MP4StreamFunctions.h"
#include "mp4tag/MP4Tag.h"

namespace zentova::cli {
namespace {

using namespace zentova::mp4tag;

// Prints the message with the program prefix and returns 1, which the runner passes on as the
// process exit code.
int Fail(const std::string& message) {
  std::cerr << "zentova-cli: " << message << "\n";
  return 1;
}

// Gives the text that follows "target: " for a failed save. Stco and co64 share one message and
// differ only in the table name.
std::string SaveError(const TMP4Tag& tag, int result) {
  switch (result) {
    case mp4rNotMP4: return "is not an MPEG-4 file (it does not start with ftyp); left unchanged";
    case mp4rStcoFailed:
    case mp4rCo64Failed:
      return std::string("has a chunk offset table (") + (result == mp4rStcoFailed ? "stco" : "co64") +
             ") that cannot be corrected for the larger metadata; left unchanged";
    case mp4rFragmentsFailed:
      return "has movie fragments whose offsets cannot be corrected for the larger metadata; left unchanged";
    // Adds the save report's own error text when it has one.
    default:
      return "the tags could not be saved" +
             (tag.LastSaveReport().Error.empty() ? std::string() : ": " + tag.LastSaveReport().Error) +
             "; left as it was";
  }
}

// The options write into a shared State, which the returned runner keeps alive. The parser fills
// the State before the runner is called.
CommandRunner AddCopyTagsCommand(CLI::App& app) {
  struct State {
    std::string source;
    std::string target;
  };
  auto state = std::make_shared<State>();
  app.add_option("source", state->source, "MP4 file whose tags are copied")->required();
  app.add_option("target", state->target, "MP4 file that receives them (its own tags are replaced)")->required();
  return [state]() {
    std::error_code ec;
    // The target is checked before the source is read, using the error_code overload so that no
    // exception is thrown.
    if (!std::filesystem::is_regular_file(state->target, ec)) return Fail(state->target + ": no such file");
    TMP4Tag tag;
    const int loaded = tag.LoadFromFile(state->source);
    if (loaded == mp4rFileError) return Fail(state->source + ": cannot be opened");
    if (loaded == mp4rNotMP4) return Fail(state->source + ": is not an MPEG-4 file (it does not start with ftyp)");
    // Tags that could not be read are not copied: they would replace the target's with a part.
    if (loaded == mp4rCorrupted)
      return Fail(state->source + ": its tags cannot be read (" + tag.LoadError() + "); " + state->target +
                  " left unchanged");
    // Damaged items are reported, but the readable ones are still copied.
    for (const TMP4SkippedItem& item : tag.SkippedItems())
      std::cerr << "zentova-cli: " << state->source << ": skipped the damaged item " << AtomNameForMessage(item.ID)
                << " at byte " << item.Position << ": " << item.Reason << "\n";

    const int saved = tag.SaveToFile(state->target, true, kCutTagMemoryLimit);
    if (saved != mp4rSuccess) return Fail(state->target + ": " + SaveError(tag, saved));
    const TMP4SaveReport& r = tag.LastSaveReport();
    // The singular "entry" is used only for exactly one Xtra.
    std::cout << state->target << ": copied " << tag.Count() << " item(s) and " << tag.Xtras.size() << " Xtra entr"
              << (tag.Xtras.size() == 1 ? "y" : "ies") << " from " << state->source;
    if (!tag.SkippedItems().empty()) std::cout << " (" << tag.SkippedItems().size() << " damaged item(s) skipped)";
    std::cout << "\n";
    std::cout << "  " << DescribeSave(r) << "\n";
    return 0;
  };
}

CommandRegistration registration{"copy-tags", "Copy the metadata of one MP4 file into another", AddCopyTagsCommand};

}  // namespace
}  // namespace zentova::cli
