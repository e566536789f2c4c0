// A stand-in for the dialog plug-in, built by the tests: it shows no window, records what
// the wrapper handed it, and answers through the hook as the real plug-in does.

#include <cstdint>
#include <cstring>
#include <string>

#include "TestDirwellPlugin.h"

using namespace zentova::dialogs;

namespace {

// A null pointer is recorded as an empty string, so parameters the wrapper left out can still be
// compared.
std::u16string Copy(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Copies the terminating zero as well and uses new[], matching the delete[] in
// Dirwell_FreeDialogResults.
char16_t* Allocate(const std::u16string& text) {
  auto* copy = new char16_t[text.size() + 1];
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

}  // namespace

extern "C" {

// One record and one mode for the whole library; each Run adds to the record until
// TestDirwell_Reset clears it.
static TestDirwellRecord g_record;
static int g_mode = tdmConfirm;

__attribute__((visibility("default"))) TestDirwellRecord* TestDirwell_Record() { return &g_record; }
__attribute__((visibility("default"))) void TestDirwell_Reset(int mode) {
  g_record = TestDirwellRecord{};
  g_mode = mode;
}

static std::int32_t Run(int function, TOpenDialogParams* params, TOpenDialogResults* results) {
  ++g_record.calls;
  g_record.lastFunction = function;
  // The struct is copied as is, pointers included; the strings it points to are copied into owned
  // strings on the next lines.
  g_record.params = *params;
  g_record.fileName = Copy(params->FileName);
  g_record.filters = Copy(params->Filters);
  g_record.additionalParameters = Copy(params->AdditionalParameters);
  if (params->Appearance) g_record.themeName = Copy(static_cast<TDirwellAppearance*>(params->Appearance)->ThemeName);

  // hookAnswers adds up every hook answer across the dialog, so a test can check their total after
  // the call.
  g_record.hookAnswers += params->HookProc(dwhmWindow, reinterpret_cast<void*>(std::uintptr_t{0x5150}), params);
  // On cancel the hook sees only the window and closing messages, results stay untouched, and 0 is
  // returned.
  if (g_mode == tdmCancel) {
    g_record.hookAnswers += params->HookProc(dwhmClosing, results, params);
    return 0;
  }
  TDirwellSelectFileData select{u"hovered.m4a", reinterpret_cast<void*>(std::uintptr_t{0x77})};
  g_record.hookAnswers += params->HookProc(dwhmSelectFile, &select, params);

  results->Successfull = 1;
  if (g_mode == tdmTwoFiles) {
    // Each name ends in a zero and the literal adds one more, so the list ends in two zeros; the
    // size counts every element.
    static const char16_t kNames[] = u"/in/first.m4a\0/in/second.m4b\0";
    results->FileNames = Allocate(std::u16string(kNames, sizeof(kNames) / sizeof(char16_t)));
    results->FileNamesSize = static_cast<std::int32_t>(sizeof(kNames) / sizeof(char16_t));
    results->FileCount = 2;
  } else {
    // The chosen name is the given FileName with "chosen/" appended, so "/music/" comes back as
    // "/music/chosen/"; the size excludes the terminator.
    const std::u16string chosen = Copy(params->FileName) + u"chosen/";
    results->FileName = Allocate(chosen);
    results->FileNameSize = static_cast<std::int32_t>(chosen.size());
    results->FileCount = 1;
  }
  g_record.hookAnswers += params->HookProc(dwhmResults, results, params);
  g_record.hookAnswers += params->HookProc(dwhmClosing, results, params);
  // Records whether the hook had cleared Appearance by the time closing was handled.
  g_record.appearanceGoneAfterClosing = params->Appearance == nullptr;
  return 1;
}

// Run's first argument becomes lastFunction: 0 open, 1 save, 2 folder.
__attribute__((visibility("default"))) std::int32_t Dirwell_OpenDialog(TOpenDialogParams* p, TOpenDialogResults* r) {
  return Run(0, p, r);
}
__attribute__((visibility("default"))) std::int32_t Dirwell_SaveDialog(TOpenDialogParams* p, TOpenDialogResults* r) {
  return Run(1, p, r);
}
__attribute__((visibility("default"))) std::int32_t Dirwell_FolderDialog(TOpenDialogParams* p, TOpenDialogResults* r) {
  return Run(2, p, r);
}
#ifndef TEST_DIRWELL_INCOMPLETE
__attribute__((visibility("default"))) std::int32_t Dirwell_SettingsWindow(std::uintptr_t) { return 0; }
#endif
// Counts each release and nulls both pointers after deleting them, so a second release deletes
// nothing.
__attribute__((visibility("default"))) void Dirwell_FreeDialogResults(TOpenDialogResults* results) {
  ++g_record.freeCalls;
  delete[] results->FileName;
  delete[] results->FileNames;
  results->FileName = nullptr;
  results->FileNames = nullptr;
}

}  // extern "C"
