#pragma once
// The records and entry points by which the folder dialog talks to the optional dialog
// plug-in "libDirwell.so". The layout is the plug-in's binary interface (64-bit) and must
// not change: every offset below is checked at compile time.

#include <cstddef>
#include <cstdint>

namespace zentova::dialogs {

// A GUID in its binary form (the text "{C1A0B228-6935-4C7C-999A-8FC0B620C089}" holds D1,
// D2, D3 and the eight bytes of D4, in this order).
struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {};
  bool operator==(const TGUID&) const = default;
};
static_assert(sizeof(TGUID) == 16);

struct TOpenDialogParams;

// Hook messages the plug-in sends to the wrapper.
enum DirwellHookMessage : std::uint32_t {
  dwhmResults = 2050,    // data: TOpenDialogResults*
  dwhmClosing = 2052,    // data: unused
  dwhmWindow = 2054,     // data: the plug-in dialog's window handle
  dwhmSelectFile = 2056, // data: TDirwellSelectFileData*
};

// Called by the plug-in; always answers 1.
using TDirwellHookProc = std::int32_t (*)(std::uint32_t message, void* data, TOpenDialogParams* params);

struct TOpenDialogParams {
  const char16_t* DefaultExt;            // 0
  const char16_t* FileName;              // 8
  const char16_t* Filters;               // 16
  std::int32_t FilterIndex;              // 24
  std::int32_t HelpContext;              // 28
  const char16_t* InitialDir;            // 32
  std::uint32_t Options;                 // 40
  std::uint16_t OptionsEx;               // 44
  std::uint16_t Reserved46;
  const char16_t* Title;                 // 48
  std::uintptr_t ParentWindow;           // 56
  TGUID DialogGUID;                      // 64
  TDirwellHookProc HookProc;             // 80
  std::uint8_t DialogType;               // 88
  std::uint8_t Reserved89[7];
  void* User;                            // 96
  void* FileInfoHookProc;                // 104
  const char16_t* FileInfoColumnName;    // 112
  void* FileThumbnailHookProc;           // 120
  void* Appearance;                      // 128
  const char16_t* AdditionalParameters;  // 136
};

struct TOpenDialogResults {
  std::uint8_t Successfull;              // 0, Boolean
  std::uint8_t Reserved1[7];
  const char16_t* FileName;              // 8
  std::int32_t FileNameSize;             // 16
  std::int32_t Reserved20;
  std::int32_t FileCount;                // 24
  std::int32_t Reserved28;
  const char16_t* FileNames;             // 32: zero-terminated texts, ended by an empty text
  std::int32_t FileNamesSize;            // 40
  std::int32_t Reserved44;
  std::int32_t FilterIndex;              // 48
  std::int32_t Reserved52;
};

// What message 2056 points at: the file the user is on and its shell item identifier.
struct TDirwellSelectFileData {
  const char16_t* FileName;
  void* ItemID;
};

// The appearance record handed over for a skinned dialog. Only the theme name is ours to
// fill; this program never asks for a skin.
struct TDirwellAppearance {
  const char16_t* ThemeName;
};

#define ZENTOVA_CHECK_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset))
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, DefaultExt, 0);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, FileName, 8);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, Filters, 16);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, FilterIndex, 24);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, HelpContext, 28);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, InitialDir, 32);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, Options, 40);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, OptionsEx, 44);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, Title, 48);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, ParentWindow, 56);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, DialogGUID, 64);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, HookProc, 80);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, DialogType, 88);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, User, 96);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, FileInfoHookProc, 104);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, FileInfoColumnName, 112);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, FileThumbnailHookProc, 120);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, Appearance, 128);
ZENTOVA_CHECK_OFFSET(TOpenDialogParams, AdditionalParameters, 136);
static_assert(sizeof(TOpenDialogParams) == 144);
ZENTOVA_CHECK_OFFSET(TOpenDialogResults, Successfull, 0);
ZENTOVA_CHECK_OFFSET(TOpenDialogResults, FileName, 8);
ZENTOVA_CHECK_OFFSET(TOpenDialogResults, FileNameSize, 16);
ZENTOVA_CHECK_OFFSET(TOpenDialogResults, FileCount, 24);
ZENTOVA_CHECK_OFFSET(TOpenDialogResults, FileNames, 32);
ZENTOVA_CHECK_OFFSET(TOpenDialogResults, FileNamesSize, 40);
ZENTOVA_CHECK_OFFSET(TOpenDialogResults, FilterIndex, 48);
static_assert(sizeof(TOpenDialogResults) == 56);
#undef ZENTOVA_CHECK_OFFSET

// The plug-in's exported functions. Each dialog function returns non-zero when the user
// confirmed.
extern "C" {
using TDirwellDialogFunction = std::int32_t (*)(TOpenDialogParams* params, TOpenDialogResults* results);
using TDirwellSettingsWindowFunction = std::int32_t (*)(std::uintptr_t parentWindow);
using TDirwellFreeDialogResultsFunction = void (*)(TOpenDialogResults* results);
}

}  // namespace zentova::dialogs
