// Which files go into the payload archive, in which order, and under which member names.
#include "member_list.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "extraction/member_names.h"

namespace packer {
namespace fs = std::filesystem;

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

std::string CheckMemberName(std::string_view name) {
  if (name.empty()) return "empty member name";
  if (name.find('\0') != std::string_view::npos) return "member name holds a NUL byte";
  if (name.front() == '/' || name.front() == '\\') return "absolute member name";
  if (name.find(':') != std::string_view::npos) return "member name holds ':'";
  if (name.find('\\') != std::string_view::npos) return "member name holds '\\'";
  // Windows creates no file with one of these in its name (the launcher's extraction would fail),
  // and a control byte would also end a line of the launcher's run log.
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return "member name holds a character Windows refuses in file names (<>\"|?* or a control "
             "character)";
    }
  }
  // What is left of the launcher's refusals: a component that Windows reads as "..", and a
  // component that Windows opens as a device.
  if (launcher::IsClimbingMemberName(name)) return "member name climbs out with a \"..\" component";
  if (launcher::IsDeviceMemberName(name)) return "member name is a Windows device name";
  if (launcher::IsHostileMemberName(name)) return "member name is refused by the launcher";
  // A component Windows would create under another name: it drops trailing dots and blanks.
  for (std::size_t begin = 0; begin <= name.size();) {
    std::size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(begin, end - begin);
    if (component != "." && !component.empty() &&
        (component.back() == '.' || component.back() == ' ')) {
      return "member name has a component ending in a dot or a blank, which Windows drops";
    }
    begin = end + 1;
  }
  return {};
}

namespace {

// The file a member name gives on Windows, as a key: its levels without empty or "." ones, each
// without trailing dots and spaces (Windows drops them), ASCII letters in one case (the file
// system ignores it). Letters beyond ASCII are left alone: how their bytes read depends on the
// endpoint's code page.
std::string WindowsFileKey(std::string_view name) {
  std::string key;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    std::string_view level = name.substr(begin, end - begin);
    if (!level.empty() && level != ".") {
      while (!level.empty() && (level.back() == '.' || level.back() == ' ')) level.remove_suffix(1);
      if (!key.empty()) key += '/';
      for (const char c : level) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    begin = end + 1;
  }
  return key;
}

// Adds `name` taken from `dir` to `list`, or sets list->error.
bool AddMember(const fs::path& dir, const std::string& name, const std::vector<fs::path>& outputs,
               MemberList* list) {
  if (std::string why = CheckMemberName(name); !why.empty()) {
    list->error = why + ": " + name;
    return false;
  }
  fs::path source = dir / fs::path(name);
  if (std::any_of(outputs.begin(), outputs.end(),
                  [&](const fs::path& out) { return SameFile(out, source); })) {
    list->error = "member is one of the packer's outputs: " + name;
    return false;
  }
  std::error_code ec;
  fs::file_status st = fs::status(source, ec);
  if (ec || !fs::exists(st)) {
    list->error = "member not found: " + name;
    return false;
  }
  if (!fs::is_regular_file(st)) {
    list->error = "member is not a regular file: " + name;
    return false;
  }
  std::uintmax_t size = fs::file_size(source, ec);
  if (ec) {
    list->error = "cannot read the size of member: " + name;
    return false;
  }
  if (size > kMaxMemberSize) {
    list->error = "member larger than 4 GiB - 1 bytes: " + name;
    return false;
  }
  // A second file under a name that Windows reads as an earlier member's would overwrite it on
  // the endpoint, and the verification of the earlier one would fail there.
  const std::string key = WindowsFileKey(name);
  for (const Member& earlier : list->members) {
    if (WindowsFileKey(earlier.name) == key && !SameFile(earlier.source, source)) {
      list->error = "member is one file on Windows with the earlier member " + earlier.name +
                    ": " + name;
      return false;
    }
  }
  list->members.push_back(Member{name, source, size});
  return true;
}

MemberList ListFromFile(const fs::path& dir, const fs::path& listFile,
                        const std::vector<fs::path>& outputs) {
  MemberList list;
  std::ifstream in(listFile, std::ios::binary);
  if (!in) {
    list.error = "cannot read " + listFile.string();
    return list;
  }
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!AddMember(dir, line, outputs, &list)) return list;
  }
  if (in.bad()) list.error = "cannot read " + listFile.string();
  return list;
}

MemberList ListFolder(const fs::path& dir, const std::vector<fs::path>& outputs) {
  MemberList list;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name == kMemberListName) continue;
    if (std::any_of(outputs.begin(), outputs.end(),
                    [&](const fs::path& out) { return SameFile(out, it->path()); })) {
      continue;
    }
    std::error_code statError;
    if (it->is_regular_file(statError)) names.push_back(std::move(name));
  }
  if (ec) {
    list.error = "cannot list the payload folder " + dir.string() + ": " + ec.message();
    return list;
  }
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  for (const std::string& name : names) {
    if (!AddMember(dir, name, outputs, &list)) break;
  }
  return list;
}

}  // namespace

MemberList ListMembers(const fs::path& payloadDir, const std::vector<fs::path>& outputs) {
  std::error_code ec;
  if (!fs::is_directory(payloadDir, ec)) {
    MemberList list;
    list.error = "not a folder: " + payloadDir.string();
    return list;
  }
  fs::path listFile = payloadDir / kMemberListName;
  if (fs::exists(listFile, ec)) return ListFromFile(payloadDir, listFile, outputs);
  return ListFolder(payloadDir, outputs);
}

}  // namespace packer
