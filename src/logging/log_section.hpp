#pragma once

#include "base/text.hpp"
#include "base/text_file.hpp"
#include "logging/log_ring.hpp"

namespace norvalib {

/// One table of a log file.
struct LogSection {
  std::uint32_t group;
  const char* title;
  const char* columns;  ///< After the trigger index and the group.
};

/// Writes a section and empties the ring into it. A row is the trigger index, the group, the
/// record's `time`, and its `Text()`.
template <class Record>
void WriteSection(TextWriter& file, std::uint32_t trigger_index, const LogSection& section,
                  CLogRing<Record>& ring) {
  file.Write(Format("%s\nTriggerIndex;Group;%s\n", section.title, section.columns));
  // Records may come faster than they are written, and the other sections must get their turn.
  for (std::size_t rows = 0; rows < 2 * ring.Capacity(); ++rows) {
    const auto record = ring.Pop();
    if (!record) break;
    file.Write(Format("%04u;%02u;%020lld;", trigger_index, section.group,
                      static_cast<long long>(record->time)));
    file.Write(record->Text() + '\n');
  }
  file.Write("\n");
}

}  // namespace norvalib
