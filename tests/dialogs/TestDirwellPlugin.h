#pragma once
// What the test plug-in records, read back by the tests through TestDirwell_Record().

#include <cstdint>
#include <string>

#include "dialogs/DirwellTypes.h"

struct TestDirwellRecord {
  int calls = 0;
  int lastFunction = -1;  // 0 open, 1 save, 2 folder
  zentova::dialogs::TOpenDialogParams params{};
  std::u16string fileName, filters, additionalParameters, themeName;
  std::int32_t hookAnswers = 0;  // the sum of what the hook answered
  int freeCalls = 0;
  bool appearanceGoneAfterClosing = false;
};

// tdmConfirm: one file (the FileName passed in + "chosen/"); tdmCancel: nothing chosen;
// tdmTwoFiles: "/in/first.m4a" and "/in/second.m4b".
enum TestDirwellMode { tdmConfirm = 0, tdmCancel = 1, tdmTwoFiles = 2 };

using TestDirwellRecordFunction = TestDirwellRecord* (*)();
using TestDirwellResetFunction = void (*)(int mode);
