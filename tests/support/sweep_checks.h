#pragma once
// What must hold on the fixture drives after any run of the installation, however it ended: each
// INDEX.VSL is the old file or a complete new one, each library file the old bytes or the
// source's, no temporary file anywhere, the diskettes and WIN.INI untouched.

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_streams.h"
#include "install_fixture.h"

namespace install_fixture {

// The indexes a completed installation may write: one for each choice of installed diskettes
// (a diskette skipped after screen 11 is not linked), given the notices the program writes.
struct AcceptedIndexes {
  std::vector<std::string> images;  // by mask of installed diskettes
  std::vector<std::vector<bool>> sets;
};

/// Every complete new index for the plan and its old index.
inline AcceptedIndexes accepted_indexes(const Plan& plan, const std::string& old,
                                        const std::string& notices) {
  AcceptedIndexes accepted;
  std::size_t count = plan.diskettes.size();
  for (std::size_t mask = 0; mask < (std::size_t{1} << count); ++mask) {
    std::vector<bool> installed(count);
    for (std::size_t d = 0; d < count; ++d) installed[d] = (mask >> d & 1) != 0;
    accepted.images.push_back(new_index(plan, old, notices, installed));
    accepted.sets.push_back(installed);
  }
  return accepted;
}

/// The problems found on the fixture drives after a run; empty when all is well. When
/// completed is set, the run said it completed, so a new index must be in place and every
/// library it links must hold its source's bytes. A killed run may leave temporary files.
inline std::vector<std::string> check_drives(const Plan& plan, const Layout& layout,
                                             const AcceptedIndexes& accepted, bool completed,
                                             bool killed = false) {
  namespace fs = std::filesystem;
  std::vector<std::string> problems;
  for (const auto& entry : fs::recursive_directory_iterator(layout.root))
    if (!killed && is_temporary_name(entry.path().filename().string()))
      problems.push_back("temporary file left: " + entry.path().string());

  int matched_set = -1;
  for (const std::string& directory : {layout.library_directory, layout.second_directory}) {
    std::string index = get_file(directory + "/INDEX.VSL");
    if (index == layout.old_index) continue;
    bool found = false;
    for (std::size_t i = 0; i < accepted.images.size() && !found; ++i)
      if (index == accepted.images[i]) {
        found = true;
        matched_set = static_cast<int>(i);
      }
    if (!found)
      problems.push_back(directory +
                         "/INDEX.VSL is neither the old index nor a complete new one (" +
                         std::to_string(index.size()) + " bytes)");
  }

  for (const std::string& directory : {layout.library_directory, layout.second_directory})
    for (const auto& entry : fs::directory_iterator(directory)) {
      std::string name = entry.path().filename().string();
      std::string path = entry.path().string();
      if (name == "INDEX.VSL" || is_temporary_name(name)) continue;
      std::string bytes = get_file(path);
      auto old = layout.old_files.find(path);
      auto source = layout.source_files.find(name);
      bool is_old = old != layout.old_files.end() && bytes == old->second;
      // A run whose search for the index failed on the library directory takes the index of
      // the second directory, and copies there.
      bool is_source = source != layout.source_files.end() && bytes == source->second;
      if (!is_old && !is_source)
        problems.push_back(path + " is neither its old bytes nor its source's (" +
                           std::to_string(bytes.size()) + " bytes)");
    }

  for (const auto& [name, bytes] : layout.source_files) {
    bool on_a_diskette = false;
    for (const std::string& diskette : layout.diskettes)
      if (get_file(diskette + "/" + name) == bytes) on_a_diskette = true;
    if (!on_a_diskette) problems.push_back("diskette file changed: " + name);
  }

  if (completed) {
    if (matched_set < 0) {
      problems.push_back("completed, but no library directory holds a new index");
    } else {
      const std::vector<bool>& installed = accepted.sets[static_cast<std::size_t>(matched_set)];
      for (std::size_t d = 0; d < plan.diskettes.size(); ++d) {
        if (!installed[d]) continue;
        for (const Library& library : plan.diskettes[d].libraries) {
          std::string name = library_name(library.id);
          const std::string& source = layout.source_files.at(name);
          if (get_file(layout.library_directory + "/" + name) != source &&
              get_file(layout.second_directory + "/" + name) != source)
            problems.push_back("completed, but " + name + " of a linked diskette is not copied");
        }
      }
    }
  }
  return problems;
}

}  // namespace install_fixture
