#pragma once
// An in-memory display that keeps what the console told it: what each key wait was for, the
// path field's text, and the libraries linked.

#include <string>
#include <string_view>
#include <vector>

#include "screen/memory_display.h"

// The in-memory display, keeping each thing it is told, in order, beside the screen as it was
// when it was told.
struct TellingDisplay : MemoryDisplay {
  std::vector<Awaited> told;              // what each wait was said to be for
  std::vector<std::string> path_texts;    // the field's text, at each wait of the path field
  std::vector<std::string> field_rows;    // row 19 (the field's row) at each of those waits
  std::vector<std::string> linked;        // the library files said to be linked
  std::vector<std::string> linking_rows;  // row 2 of the screen when each was said

  void awaiting(Awaited what) override {
    told.push_back(what);
    MemoryDisplay::awaiting(what);
  }
  void awaiting_path(std::string_view text) override {
    told.push_back(Awaited::PathField);
    path_texts.emplace_back(text);
    field_rows.push_back(row(19));
    MemoryDisplay::awaiting(Awaited::PathField);
  }
  void linking_library(std::string_view file) override {
    linked.emplace_back(file);
    linking_rows.push_back(trimmed_row(2));
  }
};
