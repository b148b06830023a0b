#pragma once
// The run report: what an installation put in place, one tab-separated record a line, and how
// the run ended.
//
//   copy    SOURCE  DESTINATION  BYTES    a library file put in place (DOS paths)
//   link    FILE    SYMBOLS      TITLE    a library linked into the index
//   index   DOSPATH BYTES                 an index file written
//   outcome completed | aborted REASON    always the last record

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/bytes.h"

// The records of one run, kept until the report is written at the end of the run.
struct RunReport {
  std::vector<std::string> records;  // each one line in UTF-8, without its line feed
  bool ended = false;
  std::string outcome;  // the last record, once the run has ended
  // How many copies and links were recorded so far, and the symbols the links entered, so that
  // what one diskette brought is the difference between two moments.
  std::size_t copies = 0;
  std::size_t links = 0;
  std::uint64_t symbols = 0;

  /// A library file put in place: its source and destination DOS paths and its size.
  void add_copy(const Byte* source, const Byte* destination, std::uint64_t bytes);
  /// A library linked: its file name, the number of symbols entered and its title.
  void add_link(const Byte* file, std::uint32_t symbols, const Byte* title);
  /// An index file written: its DOS path and its size.
  void add_index(const Byte* dos_path, std::uint64_t bytes);
  /// The run completed.
  void end_completed();
  /// The run was aborted, for the reason (the one standard error names; plain text).
  void end_aborted(const std::string& reason);
  /// The whole report as it is written: every record, then the outcome, each with a line feed.
  /// A run that has not ended is reported as aborted without a reason.
  std::string text() const;
};

// Where the report goes: a file made anew before the run starts, so that one that cannot be
// written is known before anything happens, or standard output ("-"). Closed when it goes.
struct ReportFile {
  std::string name;  // as given: a path, or "-"
  std::FILE* stream = nullptr;

  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();
};

/// Opens the report's file (made anew), or takes standard output for "-". False, with error
/// saying why, when the file cannot be made.
bool open_report_file(const std::string& name, ReportFile& file, std::string& error);
/// Writes the report into the opened file, then closes it (standard output is only flushed:
/// it is written after whatever came before). False when any part could not be written,
/// flushed or closed; error then says why, for the line on standard error.
bool write_run_report(const RunReport& report, ReportFile& file, std::string& error);
/// Opens the file, as open_report_file does, and writes the report into it.
bool write_run_report(const RunReport& report, const std::string& file, std::string& error);
