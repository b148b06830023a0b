#pragma once
// TeleDisk (.td0) files written by the tests from the format's published description, wrapping
// a raw diskette image that mkfs.fat and mtools made: the 12-byte header with its check value,
// a comment block, a track record per cylinder and head, each sector stored raw, as a repeated
// two-byte pattern or as literal runs. The advanced kind compresses everything behind the header
// with LZHUF (Okumura and Yoshizaki's LZSS with adaptive Huffman coding: a 4096-byte window,
// matches of 3 to 60 bytes), through an encoder of the tests' own. Never the program's code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace teledisk_files {

// The shape of the diskette the raw image holds.
struct Geometry {
  unsigned cylinders = 80;
  unsigned heads = 2;
  unsigned sectors = 9;
  std::size_t sector_bytes = 512;
  // One track whose sectors have another size (their first bytes stored): none when 0.
  unsigned odd_cylinder = 0;
  std::size_t odd_sector_bytes = 0;
};

/// The size code of a sector of bytes (128 << code).
inline unsigned size_code(std::size_t bytes) {
  unsigned code = 0;
  while ((std::size_t{128} << code) < bytes) ++code;
  return code;
}

/// TeleDisk's check value: CRC-16 of polynomial 0xA097, started at 0, high bit first.
inline std::uint16_t check_value(const std::string& bytes, std::size_t from, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0xA097 : crc << 1);
  }
  return crc;
}

// LZHUF as the advanced kind stores it: no length in front, the bits high first.
class LzhufEncoder {
 public:
  static constexpr int Window = 4096;
  static constexpr int Longest = 60;
  static constexpr int Threshold = 2;
  static constexpr int Codes = 256 - Threshold + Longest;  // 314 leaves
  static constexpr int Nodes = 2 * Codes - 1;              // 627
  static constexpr int Root = Nodes - 1;
  static constexpr unsigned MostFrequent = 0x8000;

  /// The compressed bytes of data.
  std::string encode(const std::string& data) {
    start_tree();
    out.clear();
    bit_count = 0;
    std::vector<std::vector<std::size_t>> chains(1 << 16);
    std::size_t at = 0;
    while (at < data.size()) {
      const auto [length, distance] = longest_match(data, at, chains);
      if (length > Threshold) {
        encode_code(static_cast<unsigned>(255 - Threshold + length));
        encode_position(static_cast<unsigned>(distance - 1));
      } else {
        encode_code(static_cast<unsigned char>(data[at]));
      }
      const std::size_t taken = length > Threshold ? static_cast<std::size_t>(length) : 1;
      for (std::size_t k = 0; k < taken; ++k) remember(data, at + k, chains);
      at += taken;
    }
    return out;
  }

 private:
  // The longest earlier run that data at `at` repeats, read as the decoder reads it (a match
  // may run into the bytes it writes), and how far back it starts.
  std::pair<int, std::size_t> longest_match(const std::string& data, std::size_t at,
                                            const std::vector<std::vector<std::size_t>>& chains) {
    if (at + 3 > data.size()) return {1, 0};
    const auto& chain = chains[key(data, at)];
    int best = 0;
    std::size_t best_distance = 0;
    int looked = 0;
    for (auto it = chain.rbegin(); it != chain.rend() && looked < 48; ++it, ++looked) {
      const std::size_t distance = at - *it;
      if (distance >= static_cast<std::size_t>(Window)) break;
      int length = 0;
      while (length < Longest && at + static_cast<std::size_t>(length) < data.size() &&
             data[*it + static_cast<std::size_t>(length)] ==
                 data[at + static_cast<std::size_t>(length)])
        ++length;
      if (length > best) {
        best = length;
        best_distance = distance;
      }
      if (best == Longest) break;
    }
    return {best, best_distance};
  }

  static std::size_t key(const std::string& data, std::size_t at) {
    return (static_cast<unsigned char>(data[at]) << 8 ^
            static_cast<unsigned char>(data[at + 1]) << 4 ^
            static_cast<unsigned char>(data[at + 2])) &
           0xFFFF;
  }

  static void remember(const std::string& data, std::size_t at,
                       std::vector<std::vector<std::size_t>>& chains) {
    if (at + 3 > data.size()) return;
    auto& chain = chains[key(data, at)];
    chain.push_back(at);
    // Old places past the window are never used again.
    if (chain.size() > 256) chain.erase(chain.begin(), chain.begin() + 128);
  }

  void put_bits(unsigned count, unsigned bits) {  // the low `count` bits of bits, high first
    for (unsigned i = count; i-- > 0;) {
      if (bit_count % 8 == 0) out.push_back('\0');
      if ((bits >> i) & 1)
        out.back() =
            static_cast<char>(static_cast<unsigned char>(out.back()) | 0x80u >> (bit_count % 8));
      ++bit_count;
    }
  }

  void start_tree() {
    for (int i = 0; i < Codes; ++i) {
      freq[i] = 1;
      son[i] = i + Nodes;
      parent[i + Nodes] = i;
    }
    for (int i = 0, j = Codes; j <= Root; i += 2, ++j) {
      freq[j] = freq[i] + freq[i + 1];
      son[j] = i;
      parent[i] = parent[i + 1] = j;
    }
    freq[Nodes] = 0xFFFF;
    parent[Root] = 0;
  }

  void rebuild() {
    int j = 0;
    for (int i = 0; i < Nodes; ++i)
      if (son[i] >= Nodes) {
        freq[j] = (freq[i] + 1) / 2;
        son[j] = son[i];
        ++j;
      }
    for (int i = 0, k = Codes; k < Nodes; i += 2, ++k) {
      const unsigned f = freq[i] + freq[i + 1];
      freq[k] = f;
      int place = k - 1;
      while (f < freq[place]) --place;
      ++place;
      for (int m = k; m > place; --m) {
        freq[m] = freq[m - 1];
        son[m] = son[m - 1];
      }
      freq[place] = f;
      son[place] = i;
    }
    for (int i = 0; i < Nodes; ++i) {
      const int k = son[i];
      if (k >= Nodes)
        parent[k] = i;
      else
        parent[k] = parent[k + 1] = i;
    }
  }

  void update(int code) {
    if (freq[Root] == MostFrequent) rebuild();
    int c = parent[code + Nodes];
    do {
      const unsigned k = ++freq[c];
      int l = c + 1;
      if (k > freq[l]) {
        while (k > freq[++l]) {
        }
        --l;
        freq[c] = freq[l];
        freq[l] = k;
        const int i = son[c];
        parent[i] = l;
        if (i < Nodes) parent[i + 1] = l;
        const int j = son[l];
        son[l] = i;
        parent[j] = c;
        if (j < Nodes) parent[j + 1] = c;
        son[c] = j;
        c = l;
      }
    } while ((c = parent[c]) != 0);
  }

  void encode_code(unsigned code) {
    std::vector<unsigned> path;  // from the leaf up
    for (int k = parent[static_cast<int>(code) + Nodes]; k != Root; k = parent[k])
      path.push_back(static_cast<unsigned>(k & 1));
    for (auto it = path.rbegin(); it != path.rend(); ++it) put_bits(1, *it);
    update(static_cast<int>(code));
  }

  void encode_position(unsigned position) {
    // The upper six bits through a fixed prefix code, the lower six as they are.
    const unsigned upper = position >> 6;
    static constexpr unsigned LengthCounts[][2] = {{3, 1},  {4, 3},  {5, 8},
                                                   {6, 12}, {7, 24}, {8, 16}};
    unsigned code = 0, first = 0;
    for (const auto& [length, count] : LengthCounts) {
      if (upper < first + count) {
        put_bits(length, code + (upper - first));
        break;
      }
      code = (code + count) << 1;
      first += count;
    }
    put_bits(6, position & 0x3F);
  }

  unsigned freq[Nodes + 1] = {};
  int parent[Nodes + Codes] = {};
  int son[Nodes] = {};
  std::string out;
  std::size_t bit_count = 0;
};

/// The bytes of a little-endian word.
inline std::string word(unsigned value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

/// One sector's data record: a filled sector as a repeated two-byte pattern, the others raw or
/// as literal runs of up to 255 bytes by turns.
inline std::string sector_record(const std::string& sector, std::size_t index) {
  std::string body;
  if (sector.find_first_not_of(sector[0]) == std::string::npos) {
    body =
        std::string(1, '\1') + word(static_cast<unsigned>(sector.size() / 2)) + sector.substr(0, 2);
  } else if (index % 2 == 0) {
    body = std::string(1, '\0') + sector;
  } else {
    body = std::string(1, '\2');
    for (std::size_t at = 0; at < sector.size(); at += 255) {
      const std::string run = sector.substr(at, 255);
      body += '\0';
      body += static_cast<char>(run.size());
      body += run;
    }
  }
  return word(static_cast<unsigned>(body.size())) + body;
}

/// The raw image as a TeleDisk file, of the advanced kind when asked. Sectors listed as missing
/// (cylinder, head, number) are stored as an id without a data field (flag 0x20).
struct Missing {
  unsigned cylinder, head, number;
};
inline std::string td0_from_raw(const std::string& raw, const Geometry& geometry, bool advanced,
                                const std::vector<Missing>& missing = {}) {
  // Behind the header: the comment block, the tracks, and the end mark.
  std::string body;
  const std::string comment = std::string("wrapped by the test") + '\0' + "from a raw image" + '\0';
  std::string block = word(static_cast<unsigned>(comment.size()));
  block += std::string{static_cast<char>(125), static_cast<char>(11), static_cast<char>(22),
                       static_cast<char>(10),  static_cast<char>(0),  static_cast<char>(0)};
  block += comment;
  body += word(check_value(block, 0, block.size())) + block;
  std::size_t index = 0;
  for (unsigned cylinder = 0; cylinder < geometry.cylinders; ++cylinder)
    for (unsigned head = 0; head < geometry.heads; ++head) {
      std::string track{static_cast<char>(geometry.sectors), static_cast<char>(cylinder),
                        static_cast<char>(head)};
      track += static_cast<char>(check_value(track, 0, 3) & 0xFF);
      body += track;
      for (unsigned number = 1; number <= geometry.sectors; ++number) {
        const std::size_t at =
            ((cylinder * geometry.heads + head) * geometry.sectors + number - 1) *
            geometry.sector_bytes;
        const bool odd = geometry.odd_sector_bytes != 0 && cylinder == geometry.odd_cylinder;
        const std::size_t bytes = odd ? geometry.odd_sector_bytes : geometry.sector_bytes;
        const std::string sector = raw.substr(at, bytes);
        bool absent = false;
        for (const Missing& m : missing)
          absent |= m.cylinder == cylinder && m.head == head && m.number == number;
        std::string header{static_cast<char>(cylinder), static_cast<char>(head),
                           static_cast<char>(number), static_cast<char>(size_code(bytes)),
                           static_cast<char>(absent ? 0x20 : 0x00)};
        header += static_cast<char>(check_value(sector, 0, sector.size()) & 0xFF);
        body += header;
        if (!absent) body += sector_record(sector, index++);
      }
    }
  body += std::string{static_cast<char>(0xFF), '\0', '\0', '\0'};

  std::string header = advanced ? std::string("td") : std::string("TD");
  header += std::string{'\0',
                        static_cast<char>(0x2A),
                        static_cast<char>(0x15),
                        static_cast<char>(geometry.sectors > 9 ? 2 : 0),
                        static_cast<char>(geometry.sectors > 9 ? 4 : 3),
                        static_cast<char>(0x80),
                        '\0',
                        static_cast<char>(geometry.heads)};
  header += word(check_value(header, 0, 10));
  return header + (advanced ? LzhufEncoder().encode(body) : body);
}

}  // namespace teledisk_files
