#include "run/run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/cp437.h"

namespace {

// A code page 437 field in UTF-8. Control bytes become their glyphs, as on the screen, so a
// tab or a line end inside a name or title can never split a record.
std::string field(const Byte* text) {
  std::string out;
  for (const Byte* p = text; *p != 0; ++p) append_cp437_utf8(out, *p);
  return out;
}

// A plain text field: tabs and line ends become blanks.
std::string plain_field(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string why(const std::string& file) {
  std::string message = "libgraft: cannot write the report ";
  if (file == "-") {
    message += "to standard output";
  } else {
    message += '\'';
    message += file;
    message += '\'';
  }
  message += ": ";
  message += std::strerror(errno);
  return message;
}

}  // namespace

void RunReport::add_copy(const Byte* source, const Byte* destination, std::uint64_t bytes) {
  ++copies;
  records.push_back("copy\t" + field(source) + "\t" + field(destination) + "\t" +
                    std::to_string(bytes));
}

void RunReport::add_link(const Byte* file, std::uint32_t symbols_entered, const Byte* title) {
  ++links;
  symbols += symbols_entered;
  records.push_back("link\t" + field(file) + "\t" + std::to_string(symbols_entered) + "\t" +
                    field(title));
}

void RunReport::add_index(const Byte* dos_path, std::uint64_t bytes) {
  records.push_back("index\t" + field(dos_path) + "\t" + std::to_string(bytes));
}

void RunReport::end_completed() {
  ended = true;
  outcome = "outcome\tcompleted";
}

void RunReport::end_aborted(const std::string& reason) {
  ended = true;
  outcome = "outcome\taborted";
  // Appended piece by piece: GCC 12 takes "\t" + a temporary string for an overlapping copy
  // (-Wrestrict) when it inlines the insertion at the front.
  if (!reason.empty()) {
    outcome += '\t';
    outcome += plain_field(reason);
  }
}

std::string RunReport::text() const {
  std::string out;
  for (const std::string& record : records) out += record + "\n";
  out += (ended ? outcome : std::string("outcome\taborted")) + "\n";
  return out;
}

ReportFile::~ReportFile() {
  if (stream != nullptr && stream != stdout) std::fclose(stream);
}

bool open_report_file(const std::string& name, ReportFile& file, std::string& error) {
  file.name = name;
  file.stream = name == "-" ? stdout : std::fopen(name.c_str(), "wb");
  if (file.stream != nullptr) return true;
  error = why(name);
  return false;
}

bool write_run_report(const RunReport& report, ReportFile& file, std::string& error) {
  const std::string text = report.text();
  std::FILE* out = file.stream;
  if (out == nullptr) {
    errno = EBADF;
    error = why(file.name);
    return false;
  }
  const bool to_output = out == stdout;
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  written = std::fflush(out) == 0 && written;
  if (!written && errno == 0) errno = EIO;
  if (!written) error = why(file.name);
  if (!to_output) {
    const int kept = errno;
    file.stream = nullptr;
    // A file system may report a failed write only when the file is closed.
    if (std::fclose(out) != 0 && written) {
      written = false;
      error = why(file.name);
    } else {
      errno = kept;
    }
  }
  return written;
}

bool write_run_report(const RunReport& report, const std::string& file, std::string& error) {
  ReportFile opened;
  return open_report_file(file, opened, error) && write_run_report(report, opened, error);
}
