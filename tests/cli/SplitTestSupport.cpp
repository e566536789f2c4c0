/*
 * Reads back what ffprobe and mutagen find in an output file, so the split tests can compare both
 * readers with what they expect. ProbedTags and ProbedDuration parse the JSON that ProbeJson
 * returns. ExpectTitleAndTrack checks the title and the track number twice: first through
 * ProbedTags, then through a short mutagen script run by python3.
 */
#include "SplitTestSupport.h"

#include <gtest/gtest.h>

#include "TestMedia.h"

namespace zentova::testing {

nlohmann::json ProbedTags(const std::filesystem::path& file) {
  const auto probe = nlohmann::json::parse(ProbeJson(file));
  nlohmann::json tags = nlohmann::json::object();
  if (probe.contains("format") && probe["format"].contains("tags"))
    for (const auto& [key, value] : probe["format"]["tags"].items()) {
      std::string lower = key;
      // The cast to unsigned char keeps tolower defined for bytes above 127. A key that differs
      // from an earlier one only in case overwrites it.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      tags[lower] = value;
    }
  return tags;
}

void ExpectTitleAndTrack(const std::filesystem::path& file, const std::string& title, int n, int N) {
  const nlohmann::json tags = ProbedTags(file);
  EXPECT_EQ(tags.value("title", ""), title) << "ffprobe";
  // For example, n=4 and N=7 expect "4/7", while 0/0 expects no track tag at all.
  EXPECT_EQ(tags.value("track", ""), n == 0 && N == 0 ? "" : std::to_string(n) + "/" + std::to_string(N)) << "ffprobe";
  // A missing ©nam prints as an empty title and a missing trkn as [0, 0], so the 0/0 case compares
  // cleanly.
  const auto r = Run({"/usr/bin/python3", "-c",
                      "import sys, json\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                      "print(json.dumps({'title': (f.get('\\xa9nam') or [''])[0], 'trkn': list((f.get('trkn') or [(0, 0)])[0])}))\n",
                      file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.standardError;
  const auto seen = nlohmann::json::parse(r.standardOutput);
  EXPECT_EQ(seen["title"], title) << "mutagen";
  EXPECT_EQ(seen["trkn"], nlohmann::json::array({n, N})) << "mutagen";
}

double ProbedDuration(const std::filesystem::path& file) {
  const auto probe = nlohmann::json::parse(ProbeJson(file));
  // ffprobe reports the duration as a string, and only the first stream's value is read.
  return std::stod(probe["streams"][0]["duration"].get<std::string>());
}

}  // namespace zentova::testing
