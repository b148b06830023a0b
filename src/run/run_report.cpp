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
  const std::string where = file == "-" ? "to standard output" : "'" + file + "'";
  return "libgraft: cannot write the report " + where + ": " + std::strerror(errno);
}

}  // namespace

void RunReport::add_copy(const Byte* source, const Byte* destination, std::uint64_t bytes) {
  records.push_back("copy\t" + field(source) + "\t" + field(destination) + "\t" +
                    std::to_string(bytes));
}

void RunReport::add_link(const Byte* file, std::uint32_t symbols, const Byte* title) {
  records.push_back("link\t" + field(file) + "\t" + std::to_string(symbols) + "\t" + field(title));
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
  if (!reason.empty()) outcome += "\t" + plain_field(reason);
}

std::string RunReport::text() const {
  std::string out;
  for (const std::string& record : records) out += record + "\n";
  out += (ended ? outcome : std::string("outcome\taborted")) + "\n";
  return out;
}

bool write_run_report(const RunReport& report, const std::string& file, std::string& error) {
  const std::string text = report.text();
  const bool to_output = file == "-";
  std::FILE* out = to_output ? stdout : std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    error = why(file);
    return false;
  }
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  written = std::fflush(out) == 0 && written;
  if (!written && errno == 0) errno = EIO;
  if (!written) error = why(file);
  if (!to_output) {
    const int kept = errno;
    // A file system may report a failed write only when the file is closed.
    if (std::fclose(out) != 0 && written) {
      written = false;
      error = why(file);
    } else {
      errno = kept;
    }
  }
  return written;
}
