#pragma once
// Cross-checks of a loaded tag against what other programs read from the same file.
#include <nlohmann/json.hpp>

#include "mp4tag/MP4Tag.h"

namespace zentova::mp4tag::testing {

// Every tag mutagen reads (MutagenTags) is in our tag with the same values and payload types,
// and we hold no item mutagen does not know.
void ExpectSameAsMutagen(TMP4Tag& tag, const nlohmann::json& mutagen);

// Every Microsoft tag exiftool reads (ExiftoolJson with "-Microsoft:all") is an Xtra entry of
// ours with the same values (lists for several values).
void ExpectSameAsExiftool(TMP4Tag& tag, const nlohmann::json& exiftool);

}  // namespace zentova::mp4tag::testing
