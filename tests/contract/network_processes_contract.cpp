// The contract of the Network, Processes and Installer roles: HTTP answers and Basic
// authentication against the served routes, an unreachable server, a program started by its
// full path and its exit code, and installer queries for a product that is not there.
#include "seam_contract.h"

#include <cwchar>
#include <string_view>

namespace repair::contract {
namespace {

class HttpContract : public SeamContract {
 protected:
  void SetUp() override {
    if (subject().HttpServer().empty()) GTEST_SKIP() << "no HTTP server in this run";
  }
};

TEST_F(HttpContract, ServedRoutesAnswerWithStatusTextAndBody) {
  for (const ServedRoute& route : ServedRoutes()) {
    const std::wstring url = subject().HttpServer() + route.path;
    SCOPED_TRACE(std::string(route.path.begin(), route.path.end()));
    Result<HttpAnswer> plain = platform().network.Get(url, L"", L"");
    ASSERT_TRUE(plain) << Describe(plain.error);
    const HttpAnswer& expected = route.user.empty() ? route.answer : route.refusal;
    EXPECT_EQ(expected.status, plain.value.status);
    EXPECT_TRUE(expected.statusText == plain.value.statusText);
    EXPECT_EQ(expected.body, plain.value.body);
    if (route.user.empty()) continue;

    Result<HttpAnswer> granted = platform().network.Get(url, route.user, route.password);
    ASSERT_TRUE(granted) << Describe(granted.error);
    EXPECT_EQ(route.answer.status, granted.value.status);
    EXPECT_EQ(route.answer.body, granted.value.body);

    Result<HttpAnswer> wrong = platform().network.Get(url, route.user, L"wrong");
    ASSERT_TRUE(wrong) << Describe(wrong.error);
    EXPECT_EQ(route.refusal.status, wrong.value.status);
    EXPECT_EQ(route.refusal.body, wrong.value.body);
  }
}

// The login goes to the server it was given for, never along a redirect to another port.
TEST_F(HttpContract, ARedirectToAnotherOriginGetsNoCredentials) {
  if (subject().OtherHttpServer().empty()) GTEST_SKIP() << "no second HTTP server in this run";
  const ServedRoute& login = ServedRoutes().back();
  const std::wstring moved = subject().HttpServer() + kMovedPath;
  Result<HttpAnswer> answer = platform().network.Get(moved, login.user, login.password);
  ASSERT_TRUE(answer) << Describe(answer.error);
  EXPECT_EQ(401u, answer.value.status);

  Result<std::unique_ptr<WebSession>> session = platform().network.OpenSession();
  ASSERT_TRUE(session) << Describe(session.error);
  struct Collect : WebBodySink {
    Status Write(std::string_view bytes) override {
      body += bytes;
      return Status::Ok();
    }
    std::string body;
  } sink;
  for (int round = 0; round < 2; ++round) {  // the second after the origin asked for Basic
    Result<HttpStatusLine> line = session.value->Get(moved, login.user, login.password, sink);
    ASSERT_TRUE(line) << Describe(line.error);
    EXPECT_EQ(401u, line.value.status);
  }
  // The landing itself takes the login when it is asked for there.
  const std::wstring landing = subject().OtherHttpServer() + kLandingPath;
  Result<HttpStatusLine> direct = session.value->Get(landing, login.user, login.password, sink);
  ASSERT_TRUE(direct) << Describe(direct.error);
  EXPECT_EQ(200u, direct.value.status);
  EXPECT_EQ("granted", sink.body);
}

class TrustContract : public SeamContract {
 protected:
  void SetUp() override {
    if (subject().SignedSamples().empty()) GTEST_SKIP() << "no signed samples in this run";
  }
  Result<std::wstring> Signer(const std::wstring& name) {
    return files().TrustedSigner(subject().SignedSamples() + L"\\" + name);
  }
};

TEST_F(TrustContract, TheSignerOfAValidSignatureAndTheErrorsOfMissingAndBrokenOnes) {
  for (const auto& [name, signer] : {std::pair{L"maker.dll", kSampleMaker},
                                     std::pair{L"maker.msi", kSampleMaker},
                                     std::pair{L"stranger.dll", kSampleStranger}}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    Result<std::wstring> found = Signer(name);
    ASSERT_TRUE(found) << Describe(found.error);
    EXPECT_TRUE(found.value == signer);
  }
  for (const auto& [name, number] : {std::pair{L"tampered.dll", 0x80096010u},
                                     std::pair{L"unsigned.dll", 0x800B0100u},
                                     std::pair{L"unsigned.msi", 0x800B0100u}}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    Result<std::wstring> found = Signer(name);
    EXPECT_FALSE(found);
    EXPECT_EQ(static_cast<std::int32_t>(number), found.error.number);
  }
  Result<std::wstring> missing = Signer(L"missing.dll");
  EXPECT_FALSE(missing);
  EXPECT_EQ(2, missing.error.number);
}

TEST_F(SeamContract, AnUnreachableServerIsAnHresult) {
  // Port 1 on loopback: nothing listens there, the connection is refused at once.
  Result<HttpAnswer> answer = platform().network.Get(L"http://127.0.0.1:1/zavxp/tulov-ek.ide", L"", L"");
  EXPECT_FALSE(answer);
  // ERROR_WINHTTP_CANNOT_CONNECT, as an HRESULT
  EXPECT_EQ(static_cast<std::int32_t>(0x80072EFDu), answer.error.number);
}

TEST_F(SeamContract, AProgramStartsByItsFullPathAndKeepsItsExitCode) {
  Result<std::unique_ptr<Process>> started =
      platform().processes.Start(subject().ExitingProgram(), kExitingCommandLine, L"");
  ASSERT_TRUE(started) << Describe(started.error);
  EXPECT_EQ(1603u, WaitForExit(*started.value));

  // A bare name is not looked for along the search path.
  Result<std::unique_ptr<Process>> bare = platform().processes.Start(L"cmd.exe", L"cmd.exe /c exit 0", L"");
  EXPECT_FALSE(bare);
  EXPECT_EQ(2, bare.error.number);
}

TEST_F(SeamContract, InstallerQueriesOfAnUnknownProductFail) {
  Result<std::vector<std::wstring>> products = platform().installer.EnumProducts();
  ASSERT_TRUE(products) << Describe(products.error);
  Result<std::wstring> name = platform().installer.ProductInfo(
      L"{00000000-0000-0000-0000-000000005A46}", L"InstalledProductName");
  EXPECT_FALSE(name);
  EXPECT_EQ(1605, name.error.number);  // ERROR_UNKNOWN_PRODUCT
}

}  // namespace
}  // namespace repair::contract
