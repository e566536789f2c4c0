// zentova-bigfile SOURCE TARGET BYTES: a large benchmark file made from a real recording
// (see BigFile.h); used by save_vs_peers.sh.
#include <cstdio>
#include <exception>
#include <string>

#include "BigFile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zentova-bigfile SOURCE TARGET BYTES\n");
    return 2;
  }
  try {
    zentova::bench::MakeBigFile(argv[1], argv[2], std::stoull(argv[3]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zentova-bigfile: %s\n", e.what());
    return 1;
  }
  return 0;
}
