// Checks of the Win32 backend beyond the shared contract, run under Wine: console output to a
// pipe, the update client's absence, and the Windows Installer queries against the testbed suite
// installed in the prefix (ZF_CONTRACT_TESTBED set).
#include <windows.h>

#include "platform/win32/repair_platform_win32.h"
#include "seam_contract.h"
#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace repair::contract {
namespace {

TEST(Win32Backend, LinesToAPipeAreUtf8EndedByCrLf) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  {
    Win32System system;  // chooses its output form at its first line
    system.WriteLine(L"Deleted quarantine file C:\\Zorvan \u00dc\\\u4e2d.xml");
    system.WriteLine(L"");
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::CloseHandle(writeEnd);
  std::string bytes;
  char buffer[256];
  DWORD read = 0;
  while (::ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  ::CloseHandle(readEnd);
  EXPECT_EQ("Deleted quarantine file C:\\Zorvan \xc3\x9c\\\xe4\xb8\xad.xml\r\n\r\n", bytes);
}

// Needs a prefix without the client's registration: tests/e2e/test_repair_contract.py takes it
// away for its run, and fails on any case that is skipped.
TEST(Win32Backend, AnUnregisteredUpdateClientGivesTheClassStringError) {
  CLSID clsid{};
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool registered = SUCCEEDED(::CLSIDFromProgID(L"Ambrixon.ClientUpdate", &clsid));
  ::CoUninitialize();
  if (registered) GTEST_SKIP() << "the update client is registered in this prefix (unregister it)";
  Win32UpdateClient client;
  Status status = client.UpdateNow(0, 1);
  EXPECT_FALSE(status);
  EXPECT_EQ(static_cast<std::int32_t>(0x800401F3u), status.error.number);  // CO_E_CLASSSTRING
}

// The testbed suite's products (testbed/packages/make_packages.py). Each package sets an "about"
// address (URLInfoAbout) of its own length: 300 and 128 characters need more than the backend's
// first 128-character buffer (the terminator takes one), 127 just fit in it.
struct InstalledProduct {
  const char* label;
  const wchar_t* name;
  const wchar_t* code;
  const wchar_t* version;
  std::size_t aboutLength;
};

void PrintTo(const InstalledProduct& p, std::ostream* out) { *out << p.label; }

// "http://www.zorvan.com/about/<name, blanks as dashes>?page=" padded with the digits 0123...
// to `length` characters, as the package builder writes it.
std::wstring AboutAddress(std::wstring name, std::size_t length) {
  for (wchar_t& c : name)
    if (c == L' ') c = L'-';
  std::wstring address = L"http://www.zorvan.com/about/" + name + L"?page=";
  for (std::size_t digit = 0; address.size() < length; ++digit)
    address += static_cast<wchar_t>(L'0' + digit % 10);
  return address;
}

// The product codes whose InstalledProductName is exactly `name`, in the installer's order.
std::vector<std::wstring> CodesNamed(Win32Installer& installer, const std::wstring& name) {
  std::vector<std::wstring> found;
  Result<std::vector<std::wstring>> codes = installer.EnumProducts();
  EXPECT_TRUE(codes) << Describe(codes.error);
  for (const std::wstring& code : codes.value) {
    Result<std::wstring> productName = installer.ProductInfo(code, L"InstalledProductName");
    EXPECT_TRUE(productName) << Describe(productName.error);
    if (productName && productName.value == name) found.push_back(code);
  }
  return found;
}

bool TestbedInstalled() { return std::getenv("ZF_CONTRACT_TESTBED") != nullptr; }

class Win32InstalledProducts : public ::testing::TestWithParam<InstalledProduct> {
 protected:
  void SetUp() override {
    if (!TestbedInstalled()) GTEST_SKIP() << "no testbed suite in the prefix (ZF_CONTRACT_TESTBED)";
  }
};

TEST_P(Win32InstalledProducts, AreFoundByNameWithTheirCodeVersionAndLongValues) {
  const InstalledProduct& p = GetParam();
  Win32Installer installer;
  const std::vector<std::wstring> codes = CodesNamed(installer, p.name);
  ASSERT_EQ(1u, codes.size());
  EXPECT_EQ(std::wstring(p.code), codes[0]);

  Result<std::wstring> version = installer.ProductInfo(codes[0], L"VersionString");
  ASSERT_TRUE(version) << Describe(version.error);
  EXPECT_EQ(std::wstring(p.version), version.value);

  Result<std::wstring> about = installer.ProductInfo(codes[0], L"URLInfoAbout");
  ASSERT_TRUE(about) << Describe(about.error);
  EXPECT_EQ(p.aboutLength, about.value.size());
  EXPECT_EQ(AboutAddress(p.name, p.aboutLength), about.value);
}

INSTANTIATE_TEST_SUITE_P(
    Testbed, Win32InstalledProducts,
    ::testing::Values(
        InstalledProduct{"AntiVirus", L"Zorvan Anti-Virus",
                         L"{3455BA48-DA59-4BAB-A844-B4796C4E7427}", L"10.0.8", 300},
        InstalledProduct{"RemoteManagement", L"Zorvan Remote Management System",
                         L"{BD9FEC90-19F4-4EFA-8BCA-D4C9F17ABBB2}", L"3.2.40", 128},
        InstalledProduct{"AutoUpdate", L"Zorvan AutoUpdate",
                         L"{11DA360A-467C-462A-90D1-B6FF75C9F034}", L"5.1.12", 127}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Win32Backend, AProductNotInstalledIsNotFound) {
  if (!TestbedInstalled()) GTEST_SKIP() << "no testbed suite in the prefix (ZF_CONTRACT_TESTBED)";
  Win32Installer installer;
  // Neither another name nor the beginning of an installed product's name is found.
  for (const wchar_t* name : {L"Zorvan Endpoint Shield", L"Zorvan Anti"})
    EXPECT_TRUE(CodesNamed(installer, name).empty()) << ::testing::PrintToString(name);

  // A product code that no installed product has.
  Result<std::wstring> unknown =
      installer.ProductInfo(L"{00000000-1111-2222-3333-444444444444}", L"VersionString");
  EXPECT_FALSE(unknown);
  EXPECT_EQ(1605, unknown.error.number);  // ERROR_UNKNOWN_PRODUCT
}

}  // namespace
}  // namespace repair::contract
