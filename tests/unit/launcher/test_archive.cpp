// Test-side tar and gzip writer.
#include "test_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace launcher::testing {

// Writes one 512-byte header block and records its role. A name of 100 bytes or more fills the
// field with no terminating NUL.
void TarBuilder::Header(std::string_view name, std::size_t size, char typeflag, BlockRole role) {
  std::string block(kTarBlock, '\0');
  std::memcpy(block.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  std::memcpy(block.data() + 100, "0000644", 7);
  std::memcpy(block.data() + 108, "0000000", 7);
  std::memcpy(block.data() + 116, "0000000", 7);
  // The size is written as 11 octal digits plus a NUL. For example, 600 becomes "00000001130", and
  // 0xFFFFFFFF becomes "37777777777", which still fits.
  std::snprintf(block.data() + 124, 12, "%011zo", size);
  std::memcpy(block.data() + 136, "14020151012", 11);
  block[156] = typeflag;
  // The seven characters plus the literal's NUL make the 8-byte GNU tar magic and version.
  std::memcpy(block.data() + 257, "ustar  ", 8);
  // The tar checksum counts its own eight bytes as spaces while it is summed.
  std::memset(block.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  // Six octal digits and a NUL fill seven bytes, so byte 155 keeps its space.
  std::snprintf(block.data() + 148, 8, "%06o", sum);
  bytes_ += block;
  roles_.push_back(role);
}

// Splits data into 512-byte blocks, zero-padding the last one. For example, 600 bytes gives two
// blocks, the second holding 88 data bytes and 424 zeros. Empty data adds no block, and maxBlocks
// cuts the data short.
void TarBuilder::Data(std::string_view data, std::size_t maxBlocks) {
  for (std::size_t offset = 0, n = 0; offset < data.size() && n < maxBlocks;
       offset += kTarBlock, ++n) {
    std::string block(kTarBlock, '\0');
    const std::size_t count = std::min(kTarBlock, data.size() - offset);
    std::memcpy(block.data(), data.data() + offset, count);
    bytes_ += block;
    roles_.push_back(BlockRole::kData);
  }
}

TarBuilder& TarBuilder::Member(std::string_view name, std::string_view data, char typeflag) {
  Header(name, data.size(), typeflag, BlockRole::kHeader);
  // A name that is empty or starts with NUL is not announced; any other name is recorded up to its
  // first NUL.
  if (!name.empty() && name.front() != '\0') {
    announced_.push_back({std::string(name.substr(0, name.find('\0'))), roles_.size() - 1});
  }
  Data(data);
  return *this;
}

TarBuilder& TarBuilder::LongMember(std::string_view name, std::string_view data, char typeflag) {
  const std::string text = std::string(name) + '\0';
  Header("././@LongLink", text.size(), 'L', BlockRole::kHeader);
  Data(text);
  // This relabels the blocks Data just appended, ceil(text.size() / 512) of them; a 601-byte
  // record gives 2 blocks.
  for (std::size_t i = roles_.size() - (text.size() + kTarBlock - 1) / kTarBlock;
       i < roles_.size(); ++i) {
    roles_[i] = BlockRole::kLongNameData;
  }
  // The member header keeps only the first 100 bytes of the name, while the announcement carries
  // the full name at that header's index.
  Header(name.substr(0, 100), data.size(), typeflag, BlockRole::kHeaderAfterLongName);
  announced_.push_back({std::string(name), roles_.size() - 1});
  Data(data);
  return *this;
}

// No name is announced, since the member the record would name never follows.
TarBuilder& TarBuilder::LongNameRecordOnly(std::string_view name, std::size_t dataBlocks) {
  const std::string text = std::string(name) + '\0';
  Header("././@LongLink", text.size(), 'L', BlockRole::kHeader);
  const std::size_t before = roles_.size();
  Data(text, dataBlocks);
  for (std::size_t i = before; i < roles_.size(); ++i) roles_[i] = BlockRole::kLongNameData;
  return *this;
}

TarBuilder& TarBuilder::LongNameClaim(std::uint64_t claimedSize) {
  Header("././@LongLink", static_cast<std::size_t>(claimedSize), 'L', BlockRole::kHeader);
  return *this;
}

// For example, a size of 2000 with 2 data blocks makes the header promise 4 blocks while only 1024
// bytes of 'd' follow.
TarBuilder& TarBuilder::TruncatedMember(std::string_view name, std::size_t size,
                                        std::size_t dataBlocks) {
  Header(name, size, '0', BlockRole::kHeader);
  announced_.push_back({std::string(name), roles_.size() - 1});
  Data(std::string(size, 'd'), dataBlocks);
  return *this;
}

TarBuilder& TarBuilder::ZeroBlocks(std::size_t count) {
  bytes_.append(count * kTarBlock, '\0');
  // Zero blocks are read at header level, so they count as header reads.
  roles_.insert(roles_.end(), count, BlockRole::kHeader);
  return *this;
}

TarBuilder& TarBuilder::PadToRecord() {
  constexpr std::size_t kRecord = 10240;
  const std::size_t rest = bytes_.size() % kRecord;
  // For example, a 3-block archive of 1536 bytes gains (10240 - 1536) / 512 = 17 blocks, for 20 in
  // all.
  if (rest != 0) ZeroBlocks((kRecord - rest) / kTarBlock);
  return *this;
}

std::vector<std::string> TarBuilder::NamesBeforeRead(std::size_t read) const {
  std::vector<std::string> names;
  for (const AnnouncedMember& member : announced_) {
    // A name announced at 0-based block b is logged after read b + 1, so it counts only for later
    // reads; a header at block 0 is listed before read 2 but not before read 1.
    if (member.block + 1 < read) names.push_back(member.name);
  }
  return names;
}

std::size_t TarBuilder::HeaderReads() const {
  // Headers that follow a long-name record have their own role and are not counted here.
  return static_cast<std::size_t>(std::count(roles_.begin(), roles_.end(), BlockRole::kHeader));
}

std::string Compress(std::string_view data, Wrapper wrapper, std::string_view storedName) {
  z_stream zs{};
  // In zlib, window bits of 15 + 16 select a gzip wrapper, 15 selects zlib, and -15 selects raw
  // deflate.
  const int bits = wrapper == Wrapper::kGzip ? 31 : wrapper == Wrapper::kZlib ? 15 : -15;
  if (deflateInit2(&zs, 9, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string name(storedName);
  gz_header header{};
  if (wrapper == Wrapper::kGzip) {
    // In gzip, 255 marks the operating system as unknown.
    header.os = 255;
    // The header points into the local name string, which lives until deflate has finished.
    header.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name.data());
    deflateSetHeader(&zs, &header);
  }
  // The buffer must take the whole stream in a single Z_FINISH call; the stored name and 64 bytes
  // are added on top of deflateBound to make room for the gzip header.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + name.size() + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string ChecksumBytes(std::string_view data) {
  const auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  std::string bytes(4, '\0');
  // The checksum is written least significant byte first; for example, 0x12345678 becomes 78 56 34
  // 12.
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(crc >> (8 * i));
  return bytes;
}

// The same n and seed always give the same bytes; each byte is the low 8 bits of the state after
// one xorshift round with shifts 13, 17 and 5.
std::string Noise(std::size_t n, std::uint32_t seed) {
  std::string text(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1u;
  for (char& c : text) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return text;
}

}  // namespace launcher::testing
