/*
 * Implements IniFile on top of SimpleIni's CSimpleIniA, held in a private Data record so that
 * SimpleIni stays out of the header. The constructor loads the file once; every reader then asks
 * the in-memory copy, and the writers change only that copy. UpdateFile formats the whole copy
 * into text and hands it to WriteFileSafely. Integer and boolean reads go through ParseInteger, so
 * a malformed value gives the caller's default.
 */
#include "dialogs/IniFile.h"

// Text is kept as UTF-8 bytes throughout, so SimpleIni needs no converter.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // header-only use: the class templates are instantiated here
#include <SimpleIni.h>

#include <charconv>
#include <system_error>

#include "dialogs/SafeFile.h"

namespace zentova::dialogs {

struct IniFile::Data {
  // With multiKey off, SetValue replaces a key's value instead of adding a second entry under the
  // same key.
  CSimpleIniA ini{/*utf8=*/true, /*multiKey=*/false, /*multiLine=*/false};
};

IniFile::IniFile(std::filesystem::path file) : file_(std::move(file)), data_(std::make_unique<Data>()) {
  // Keys are written as "key=value", with no blanks around the equals sign.
  data_->ini.SetSpaces(false);
  std::error_code ec;
  // A missing path or a folder skips loading, and a load error is ignored, so either case reads as
  // an empty file; the error_code overload keeps is_regular_file from throwing.
  if (std::filesystem::is_regular_file(file_, ec)) data_->ini.LoadFile(file_.c_str());
}

IniFile::~IniFile() = default;

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  // The null default tells a missing key apart from a key whose value is empty.
  return data_->ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  const char* value = data_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  return value ? std::string(value) : def;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  const char* value = data_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  int result = 0;
  // "12abc" or "99999999999" fails ParseInteger, so the caller gets def.
  return value && ParseInteger(value, result) ? result : def;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  // "2" and "-1" read as true; "yes" is not an integer and gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  data_->ini.SetValue(section.c_str(), key.c_str(), value.c_str());
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool IniFile::UpdateFile(std::string* error) {
  std::string text;
  if (data_->ini.Save(text) < 0) {
    if (error) *error = "cannot format " + file_.string();
    return false;
  }
  std::error_code ec;
  // A failure to create the folder is not reported here; WriteFileSafely then fails and says why.
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  return WriteFileSafely(file_, text, error);
}

bool ParseInteger(const std::string& text, int& value) {
  // Blanks and tabs are trimmed by index. from_chars rejects a leading '+', so it is skipped by
  // hand, and "+-5" is refused because from_chars would take the '-'. For " +7 ", first points at
  // '7' and the value is 7. A lone "+" leaves first equal to last and fails; an out-of-range
  // number sets ec and fails.
  std::size_t begin = text.find_first_not_of(" \t");
  std::size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  if (text[begin] == '+') {
    ++begin;
    if (begin < text.size() && text[begin] == '-') return false;
  }
  const char* first = text.data() + begin;
  const char* last = text.data() + end + 1;
  if (first == last) return false;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  return ec == std::errc() && ptr == last;
}

}  // namespace zentova::dialogs
