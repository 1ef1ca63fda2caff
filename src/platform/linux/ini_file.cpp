#include "platform/linux/ini_file.hpp"

#include <strings.h>

#include <cstdio>
#include <fstream>

namespace norvalib {
namespace {

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
}

std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trimmed(line);
  if (!line.starts_with('[') || !line.ends_with(']')) return std::nullopt;
  return Trimmed(line.substr(1, line.size() - 2));
}

/// Matches the key as a prefix, since a key that is a file's path may itself hold a '='.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key) {
  line = Trimmed(line);
  if (!EqualIgnoringCase(line.substr(0, key.size()), key)) return std::nullopt;
  line = Trimmed(line.substr(key.size()));
  if (!line.starts_with('=')) return std::nullopt;
  return Trimmed(line.substr(1));
}

}  // namespace

bool EqualIgnoringCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         (left.empty() || strncasecmp(left.data(), right.data(), left.size()) == 0);
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::ifstream file(path_);
  for (std::string line; std::getline(file, line);) lines_.push_back(line);
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> sections;
  for (const std::string& line : lines_) {
    if (const auto section = SectionOf(line)) sections.emplace_back(*section);
  }
  return sections;
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
  const std::size_t line = FindKey(section, key);
  if (line == lines_.size()) return std::nullopt;
  return std::string(*ValueOf(lines_[line], key));
}

void IniFile::AddSection(const std::string& section) {
  if (FindSection(section) == lines_.size()) lines_.push_back('[' + section + ']');
}

void IniFile::SetValue(const std::string& section, const std::string& key,
                       const std::string& value) {
  AddSection(section);
  std::size_t line = FindKey(section, key);
  if (line == lines_.size()) {
    line = FindSection(section) + 1;
    lines_.emplace(lines_.begin() + static_cast<std::ptrdiff_t>(line));
  }
  lines_[line] = key + '=' + value;
}

bool IniFile::Save() const {
  const std::string draft = path_ + ".new";
  std::ofstream file(draft);
  for (const std::string& line : lines_) file << line << '\n';
  file.close();
  return file && std::rename(draft.c_str(), path_.c_str()) == 0;
}

std::size_t IniFile::FindSection(std::string_view section) const {
  std::size_t line = 0;
  for (; line < lines_.size(); ++line) {
    const auto name = SectionOf(lines_[line]);
    if (name && EqualIgnoringCase(*name, section)) break;
  }
  return line;
}

std::size_t IniFile::FindKey(std::string_view section, std::string_view key) const {
  bool inside = false;
  std::size_t line = 0;
  for (; line < lines_.size(); ++line) {
    if (const auto name = SectionOf(lines_[line])) {
      inside = EqualIgnoringCase(*name, section);
    } else if (inside && ValueOf(lines_[line], key)) {
      break;
    }
  }
  return line;
}

std::optional<std::string> Unquoted(const std::string& value) {
  const bool opens = value.starts_with('"') || value.starts_with('\'');
  if (!opens || value.size() < 2 || value.back() != value.front()) return std::nullopt;
  return value.substr(1, value.size() - 2);
}

}  // namespace norvalib
