#pragma once
// A short-lived view of one INI file, in the manner of the settings files this program has
// always kept: sections and keys are used exactly as spelt (blanks and dots included),
// booleans are "1" and "0", and every reader or writer opens the file afresh.
//
// The file is read when the object is made (a missing or unreadable file reads as empty);
// writes change the object only, until UpdateFile() replaces the file safely (see
// SafeFile.h). Text is UTF-8.

#include <filesystem>
#include <memory>
#include <string>

namespace zentova::dialogs {

class IniFile {
 public:
  explicit IniFile(std::filesystem::path file);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  const std::filesystem::path& FileName() const { return file_; }

  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // A missing key, or a value that is not a whole decimal number within 32 bits, gives `def`.
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // Read as an integer; non-zero is true.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);

  // Writes the file (creating its folder). False when it could not be written; the old file
  // is then left as it was and `error` says why.
  bool UpdateFile(std::string* error = nullptr);

 private:
  struct Data;
  std::filesystem::path file_;
  std::unique_ptr<Data> data_;
};

// The whole text of a decimal integer within 32 bits ("-100", "+5", " 7 "), or nothing.
bool ParseInteger(const std::string& text, int& value);

}  // namespace zentova::dialogs
