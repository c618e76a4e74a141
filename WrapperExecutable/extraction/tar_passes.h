// The two walks of the tar archive: ExtractPass writes every regular-file member into the work
// directory (refusing the names IsHostileMemberName, extraction/member_names.h, rejects),
// VerifyPass reads each back and compares it with the archive byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "extraction/block_stream.h"
#include "extraction/member_names.h"
#include "extraction/payload_resources.h"
#include "shell/launcher.h"

namespace launcher {

// The member size from a header block: octal digits at offsets 124..134, stopping at the first
// NUL, in wrapping unsigned 32-bit arithmetic.
std::uint32_t ParseOctalSize(const unsigned char* header);
// The longest long-name record taken: the longest path the file functions accept, so no name the
// launcher could use is longer, and a record's claim (up to 4 GiB) never becomes memory.
inline constexpr std::uint32_t kMaxLongName = 32768;
// With a long-name record's header in stream.block: its data (NUL bytes included), or an empty
// text when a block read fails or the record claims more than kMaxLongName bytes (nothing is
// read then).
std::string ReadLongName(LauncherState& state, BlockStream& stream);

// Opens the stream, then writes every regular-file member. Returns 0 at the end of the stream,
// or 1018 to 1024 after writing the run-log line. The inflate state is released on return.
std::uint32_t ExtractPass(LauncherState& state, BlockStream& stream, const PayloadView& view);
// Opens the stream afresh, then compares every regular-file member with the file on disk. To be
// run only after ExtractPass ended normally over the same archive: the decompressed data's
// CRC-32 and length are not checked a second time.
// Returns 0 at the end of the stream, or 1025 to 1034 after writing the run-log line. The
// inflate state is released on return.
std::uint32_t VerifyPass(LauncherState& state, BlockStream& stream, const PayloadView& view);

}  // namespace launcher
