#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvalib {

bool EqualIgnoringCase(std::string_view left, std::string_view right);

/// The lines of an ini file. Changing one value leaves all other lines as they were.
class IniFile {
 public:
  /// A file that cannot be read is empty.
  explicit IniFile(std::string path);

  std::vector<std::string> Sections() const;

  /// The text after the '=', with its quotes.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;

  void AddSection(const std::string& section);
  void SetValue(const std::string& section, const std::string& key, const std::string& value);

  /// Replaces the file in one step, so that a reader sees either the old or the new one.
  bool Save() const;

 private:
  /// The position of the line; the number of lines when there is none.
  std::size_t FindSection(std::string_view section) const;
  std::size_t FindKey(std::string_view section, std::string_view key) const;

  std::string path_;
  std::vector<std::string> lines_;
};

/// The text inside a pair of single or double quotes; empty when it has none.
std::optional<std::string> Unquoted(const std::string& value);

}  // namespace norvalib
