// The contract's subject under Windows: the Win32 backend, with the registry seed written under
// HKEY_LOCAL_MACHINE for the whole run and a scratch folder per case in the temporary folder.
// Also the program's entry, since the seed is a process-wide set-up.
#include <windows.h>

#include "platform/win32/repair_platform_win32.h"
#include "seam_contract.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace repair::contract {
namespace {

REGSAM ViewFlag(RegistryView view) {
  return view == RegistryView::k32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

void DeleteSeed() {
  for (RegistryView view : {RegistryView::k32, RegistryView::k64}) {
    HKEY software = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | ViewFlag(view),
                        &software) != ERROR_SUCCESS)
      continue;
    ::RegDeleteTreeW(software, kSeedRoot.substr(kSeedRoot.find(L'\\') + 1).c_str());
    ::RegCloseKey(software);
  }
}

class RegistrySeedEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    DeleteSeed();
    for (const SeedValue& value : RegistrySeed()) {
      HKEY key = nullptr;
      LONG rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, value.key.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | ViewFlag(value.view), nullptr, &key, nullptr);
      ASSERT_EQ(ERROR_SUCCESS, rc) << "creating the seed key";
      if (value.kind == SeedValue::Kind::kNumber) {
        DWORD number = 7;
        rc = ::RegSetValueExW(key, value.name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&number), sizeof number);
      } else {
        rc = ::RegSetValueExW(
            key, value.name.c_str(), 0,
            value.kind == SeedValue::Kind::kExpandString ? REG_EXPAND_SZ : REG_SZ,
            reinterpret_cast<const BYTE*>(value.data.c_str()),
            static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t)));
      }
      ::RegCloseKey(key);
      ASSERT_EQ(ERROR_SUCCESS, rc) << "writing the seed value";
    }
    ASSERT_TRUE(::SetEnvironmentVariableW(kVariableName.c_str(), kVariableValue.c_str()));
  }
  void TearDown() override { DeleteSeed(); }
};

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(path.c_str());
}

class Win32Subject : public Subject {
 public:
  Win32Subject() {
    static int counter = 0;
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    scratch_ = std::wstring(temp) + L"zf-contract-" + std::to_wstring(::GetCurrentProcessId()) +
               L"-" + std::to_wstring(++counter);
    RemoveTree(scratch_);
    ::CreateDirectoryW(scratch_.c_str(), nullptr);
    ::SetCurrentDirectoryW(scratch_.c_str());
    if (const char* share = std::getenv("ZF_CONTRACT_SHARE"))
      share_ = std::wstring(share, share + std::strlen(share));
  }
  ~Win32Subject() override {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    ::SetCurrentDirectoryW(temp);  // the current folder cannot be removed
    RemoveTree(scratch_);
    if (!share_.empty()) RemoveTree(share_ + L"\\" + scratch_.substr(scratch_.rfind(L'\\') + 1));
  }
  Platform& platform() override { return endpoint_.platform(); }
  std::wstring ScratchFolder() override { return scratch_; }
  // The share that tests/e2e/test_repair_contract.py maps into the prefix, when it does.
  std::wstring Share() override { return share_; }
  // The testbed's scanner service, when tests/e2e/test_repair_contract.py has installed it.
  std::wstring StoppableService() override {
    return std::getenv("ZF_CONTRACT_TESTBED") ? L"ZAVService" : L"";
  }
  bool ServerAloneIsAFolder() override { return UnderWine(); }
  bool UnderWine() override {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  }
  void MakeReadOnly(const std::wstring& path) override {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  // The loopback server that tests/e2e/test_repair_contract.py starts, when it does.
  std::wstring HttpServer() override {
    const char* server = std::getenv("ZF_CONTRACT_HTTP");
    return server ? std::wstring(server, server + std::strlen(server)) : L"";
  }
  std::wstring OtherHttpServer() override { return FromEnvironment("ZF_CONTRACT_HTTP_OTHER"); }
  // The samples that tests/e2e/test_repair_contract.py signs with the testbed's certificates.
  std::wstring SignedSamples() override { return FromEnvironment("ZF_CONTRACT_SIGNED"); }
  std::wstring ExitingProgram() override {
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system) + L"\\cmd.exe";
  }
  bool MakeHardLink(const std::wstring& existing, const std::wstring& link) override {
    return ::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr) != 0;
  }
  bool MoveFolderAway(const std::wstring& path) override {
    return ::MoveFileW(path.c_str(), (path + L".away").c_str()) != 0;
  }

 private:
  static std::wstring FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::wstring(value, value + std::strlen(value)) : L"";
  }
  std::wstring scratch_;
  std::wstring share_;
  Win32Platform endpoint_;
};

}  // namespace

std::unique_ptr<Subject> MakeSubject() { return std::make_unique<Win32Subject>(); }

}  // namespace repair::contract

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new repair::contract::RegistrySeedEnvironment);
  return RUN_ALL_TESTS();
}
