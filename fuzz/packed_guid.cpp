// Fuzz target: the conversions between Windows Installer's packed GUIDs (32 hexadecimal digits,
// reordered) and the braced GUID form, which the affected-products walk applies to registry key
// and value names that any installed package put there.
//
// Input: text, one character per byte (Latin-1), of any length.
//
// Checked on every input:
// - every conversion gives as many characters as the input has at the positions it reads (no
//   more, no less, nothing invented), and never fails on short or long text;
// - packed -> braced -> packed gives the 32 characters back, and braced -> packed -> braced the
//   braced text back, for the input's first 32 characters in both shapes;
// - the braced form of a packed text is the one an independent reading of the packing gives:
//   the first three groups reversed, each byte of the last two groups with its two digits
//   swapped.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "findings/installer_database.h"

namespace {

using fuzzing::Violation;
using repair::findings::ClearGuid;
using repair::findings::CompGuidAsCompId;
using repair::findings::CompIdAsGuid;

// The braced GUID whose packed form is `packed` (32 characters).
std::wstring Unpacked(const std::wstring& packed) {
  auto reversed = [&](std::size_t from, std::size_t count) {
    return std::wstring(packed.rbegin() + static_cast<std::ptrdiff_t>(packed.size() - from - count),
                        packed.rbegin() + static_cast<std::ptrdiff_t>(packed.size() - from));
  };
  auto swappedPairs = [&](std::size_t from, std::size_t count) {
    std::wstring out;
    for (std::size_t i = from; i < from + count; i += 2) out += {packed[i + 1], packed[i]};
    return out;
  };
  return L"{" + reversed(0, 8) + L"-" + reversed(8, 4) + L"-" + reversed(12, 4) + L"-" +
         swappedPairs(16, 4) + L"-" + swappedPairs(20, 12) + L"}";
}

// The braced shape of 32 characters: {8-4-4-4-12}.
std::wstring Braced(const std::wstring& digits) {
  return L"{" + digits.substr(0, 8) + L"-" + digits.substr(8, 4) + L"-" + digits.substr(12, 4) +
         L"-" + digits.substr(16, 4) + L"-" + digits.substr(20, 12) + L"}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<wchar_t>(data[i]);

  // Characters read: the 32 digits of a packed text; positions 2-9, 11-14, 16-19, 21-24 and
  // 26-37 (from 1) of a braced one.
  const std::size_t packedDigits = std::min<std::size_t>(text.size(), 32);
  std::size_t bracedDigits = 0;
  for (std::size_t position = 1; position <= text.size() && position <= 37; ++position) {
    bracedDigits += position >= 2 && position != 10 && position != 15 && position != 20 &&
                    position != 25;
  }
  const std::wstring guid = CompIdAsGuid(text);
  if (guid.size() != 6 + packedDigits) Violation("braced form of the wrong length");
  const std::wstring cleared = ClearGuid(text);
  if (cleared.size() != bracedDigits) Violation("cleared form of the wrong length");
  const std::wstring packed = CompGuidAsCompId(text);
  if (packed.size() > 32) Violation("packed form too long");

  if (text.size() < 32) return 0;
  const std::wstring digits = text.substr(0, 32);
  if (CompIdAsGuid(digits) != Unpacked(digits)) Violation("braced form is not the unpacking");
  if (CompGuidAsCompId(CompIdAsGuid(digits)) != digits) Violation("packed round trip");
  const std::wstring braced = Braced(digits);
  if (CompIdAsGuid(CompGuidAsCompId(braced)) != braced) Violation("braced round trip");
  if (ClearGuid(braced) != digits) Violation("cleared form is not the digits");
  return 0;
}
