// The in-memory endpoint: fault plan, registry, services, installer, update client, network,
// processes and system. Files and folders are in fake_files.cpp.
#include "fake_endpoint.h"

#include "../case_folding.h"

#include <algorithm>

namespace repair::fake {
namespace {

// Each view has its own slot in keys_, so a key made in the 32-bit view cannot be seen from the
// other. Any view other than k32 uses slot 1.
int ViewIndex(RegistryView view) { return view == RegistryView::k32 ? 0 : 1; }

// The part after the last backslash becomes a level's display name. A key with no backslash is its
// own last level.
std::wstring LastLevel(const std::wstring& key) {
  const std::size_t cut = key.rfind(L'\\');
  return cut == std::wstring::npos ? key : key.substr(cut + 1);
}

using fakes::FoldChar;

}  // namespace

// Each character is folded on its own with FoldChar, so the result keeps the input's length. Every
// name-keyed map in this file is keyed on this form, and two names match when their folded forms
// are equal.
std::wstring FoldCase(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& ch : out) ch = FoldChar(ch);
  return out;
}

namespace {

// The capital of a small letter that FoldChar pairs; any other character as it is.
wchar_t UpperChar(wchar_t ch) {
  const auto c = static_cast<unsigned long>(ch);
  if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 32);
  // Latin-1 small letters at 0xE0..0xFE sit 32 above their capitals. 0xF7 is skipped because it is
  // not a letter.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 32);
  // This small letter's capital lies outside Latin-1, so it gets its own case.
  if (c == 0xFF) return static_cast<wchar_t>(0x178);
  // In Latin Extended-A a capital comes just before its small letter. c - 1 is taken as the
  // capital only when FoldChar maps it to c, so unpaired letters, and letters paired another way,
  // stay as they are.
  if (c >= 0x100 && c <= 0x17F && FoldChar(static_cast<wchar_t>(c - 1)) == ch)
    return static_cast<wchar_t>(c - 1);
  // Greek small letters sit 32 above their capitals. 0x3C2, the final sigma, is left unchanged.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<wchar_t>(c - 32);
  // Cyrillic 0x430..0x44F map to 0x410..0x42F, and 0x450..0x45F map 80 down to 0x400..0x40F.
  if (c >= 0x430 && c <= 0x44F) return static_cast<wchar_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<wchar_t>(c - 80);
  return ch;
}

// The text upper-cased, as UTF-16 code units.
std::u16string UpperUnits(const std::wstring& text) {
  std::u16string units;
  for (wchar_t ch : text) {
    // Each character is upper-cased first, then stored as UTF-16 units. A value above 0xFFFF would
    // become a surrogate pair.
    const auto c = static_cast<std::uint32_t>(UpperChar(ch));
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

}  // namespace

// Comparing upper-cased units puts punctuation between 'Z' and 'a' after the letters. For example,
// "aB" and "a_b" become "AB" and "A_B", and since 'B' (0x42) < '_' (0x5F), "aB" comes first. A
// lower-case comparison ('_' 0x5F < 'b' 0x62) would put "a_b" first.
bool OrderedBefore(const std::wstring& a, const std::wstring& b) {
  return UpperUnits(a) < UpperUnits(b);
}

// ---------------------------------------------------------------------------------------------
namespace {

// Each role's name and its operations' names, in the order of the role's enum.
struct RoleNames {
  const char* role;
  std::vector<const char*> operations;
};

// The table is built on first use. OpName and AllOps index it by the numeric values of Role and of
// each role's operation enum, so the rows and names must follow the enums' order.
const std::vector<RoleNames>& Names() {
  static const std::vector<RoleNames> names = {
  {"Registry", {"ReadString", "EnumSubkeys", "EnumStringValues", "EnumValues",
                "WriteValues"}},
  {"Services", {"QueryState", "RequestStop", "RequestStart"}},
  {"Installer", {"EnumProducts", "ProductInfo"}},
  {"UpdateClient", {"UpdateNow"}},
  {"Files", {"FileExists", "FolderExists", "ListFolder", "CreateFolder", "CopyFileTo", "RemoveFile", "ReadBytes", "WriteBytes", "OpenForWriting", "Append", "Close", "OpenForReading", "Read", "HoldFoldersOnTheWay", "CopyIntoHeldFolder", "CreatePending", "AppendPending", "CommitPending", "FullPath", "ClaimAdminFolder", "RemoveTree", "OpenAndInspect", "RemoveFileInHeldFolder", "TrustedSigner", "FreeSpace",
             "CreateFresh"}},
  {"Network", {"Get", "OpenSession", "SessionGet"}},
  {"Processes", {"Start", "ExitCode", "StartAsConsoleUser", "RunsAsSystem", "ConsoleUserLoggedOn", "RunAccountSid"}},
  {"System", {"ExpandEnvironment", "SpecialFolder", "ProcessorAddressWidth", "Now", "Sleep", "WriteLine", "AnsiToWide", "WideToAnsi", "EqualIgnoringCase", "HoldInterruptions", "WriteText", "ErrorText",
            "UtcNow", "MonotonicMs"}},
  {"ShadowCopies", {"List", "VolumeOf", "InspectFile"}},
  };
  return names;
}

// The last enumerator of each role, so that a name table shorter than its enum cannot build.
static_assert(static_cast<int>(RegistryOp::kWriteValues) == 4);
static_assert(static_cast<int>(ServicesOp::kRequestStart) == 2);
static_assert(static_cast<int>(InstallerOp::kProductInfo) == 1);
static_assert(static_cast<int>(UpdateClientOp::kUpdateNow) == 0);
// FilesOp ends at index 25, which matches the 26 names in the Files row. SystemOp's 13 likewise
// matches its 14 names.
static_assert(static_cast<int>(FilesOp::kCreateFresh) == 25);
static_assert(static_cast<int>(NetworkOp::kSessionGet) == 2);
static_assert(static_cast<int>(ProcessesOp::kRunAccountSid) == 5);
static_assert(static_cast<int>(SystemOp::kMonotonicMs) == 13);
static_assert(static_cast<int>(ShadowCopiesOp::kInspectFile) == 2);

}  // namespace

// Gives the form "Registry.ReadString". at() throws std::out_of_range for a role or index beyond
// the table.
std::string OpName(Op op) {
  const RoleNames& role = Names().at(static_cast<std::size_t>(op.role));
  return std::string(role.role) + "." + role.operations.at(static_cast<std::size_t>(op.index));
}

const std::vector<Op>& AllOps() {
  // Lists every (role, index) pair once, in table order, built on first call.
  static const std::vector<Op> all = [] {
    std::vector<Op> ops;
    for (std::size_t role = 0; role < Names().size(); ++role) {
      for (std::size_t index = 0; index < Names()[role].operations.size(); ++index) {
        // The starting enumerator only supplies an Op to overwrite; the next two lines set its
        // role and index.
        Op op = RegistryOp::kReadString;
        op.role = static_cast<Role>(role);
        op.index = static_cast<int>(index);
        ops.push_back(op);
      }
    }
    return ops;
  }();
  return all;
}

void FaultPlan::FailCall(Op operation, int nth, SysError error, bool fromThenOn) {
  // Rules pile up per operation in the order they were armed. Enter takes the first one that
  // matches.
  rules_[operation].push_back(Rule{nth, fromThenOn, false, std::move(error)});
}

void FaultPlan::ThrowAtCall(Op operation, int nth) {
  // The error stays empty because a throwing rule never returns one.
  rules_[operation].push_back(Rule{nth, false, true, {}});
}

std::optional<SysError> FaultPlan::Enter(Op operation) {
  // The count is raised even on calls that then fail or throw. nth therefore counts from the
  // plan's first call of the operation, not from when the rule was armed.
  const int call = ++calls_[operation];
  ++overall_;
  // The overall throw point is checked first, then the overall failure point. Both win over any
  // per-operation rule on the same call.
  if (throwAtOverall_ && overall_ == *throwAtOverall_) {
    thrown_ = true;
    throw FaultThrown("fault injected into " + OpName(operation));
  }
  if (failAtOverall_ && overall_ == *failAtOverall_) {
    // Records which operation took the overall failure, so a test can tell where it landed.
    overallFailure_ = operation;
    return overallError_;
  }
  const auto found = rules_.find(operation);
  if (found == rules_.end()) return std::nullopt;
  // Example: FailCall(op, 2, e, true) lets call 1 through and fails calls 2, 3 and every later
  // one. A rule armed afterwards for call 3 is never reached, because the earlier rule matches
  // first.
  for (const Rule& rule : found->second) {
    if (call == rule.nth || (rule.fromThenOn && call > rule.nth)) {
      if (rule.thrown) {
        // thrown_ is set before throwing, so a test can see that a throw happened even when the
        // caller caught it.
        thrown_ = true;
        throw FaultThrown("fault injected into " + OpName(operation));
      }
      return rule.error;
    }
  }
  return std::nullopt;
}

int FaultPlan::Calls(Op operation) const {
  const auto found = calls_.find(operation);
  // An operation that was never entered counts 0.
  return found == calls_.end() ? 0 : found->second;
}

// ---------------------------------------------------------------------------------------------
void FakeRegistry::CreateKey(RegistryView view, const std::wstring& key) {
  std::map<std::wstring, Key>& keys = keys_[ViewIndex(view)];
  std::size_t cut = 0;
  for (;;) {
    // Each search starts one past the last cut, so it moves beyond the backslash just found. For
    // example, "Software\Vendor\App" registers "Software", then "Software\Vendor", then the full
    // key.
    cut = key.find(L'\\', cut + 1);
    const std::wstring level = key.substr(0, cut);
    // try_emplace leaves an existing level untouched, including its first display name and its
    // values.
    keys.try_emplace(FoldCase(level), Key{LastLevel(level), {}});
    if (cut == std::wstring::npos) return;
  }
}

FakeRegistry::Key* FakeRegistry::Find(RegistryView view, const std::wstring& key) {
  std::map<std::wstring, Key>& keys = keys_[ViewIndex(view)];
  const auto found = keys.find(FoldCase(key));
  return found == keys.end() ? nullptr : &found->second;
}

void FakeRegistry::SetString(RegistryView view, const std::wstring& key, const std::wstring& name,
                             const std::wstring& value) {
  CreateKey(view, key);
  // Deleting and then appending moves a rewritten value to the end of the creation order, which
  // EnumStringValues lists reversed. WriteValues instead replaces a value in place.
  DeleteValue(view, key, name);
  Find(view, key)->values.push_back(Value{name, true, value});
}

void FakeRegistry::SetNonString(RegistryView view, const std::wstring& key,
                                const std::wstring& name) {
  CreateKey(view, key);
  DeleteValue(view, key, name);
  // The data stays empty. ReadString refuses such a value with 1630, and EnumStringValues skips
  // it.
  Find(view, key)->values.push_back(Value{name, false, L""});
}

void FakeRegistry::DeleteValue(RegistryView view, const std::wstring& key,
                               const std::wstring& name) {
  Key* found = Find(view, key);
  // A missing key is not an error here; nothing happens.
  if (!found) return;
  std::erase_if(found->values,
                [&name](const Value& v) { return FoldCase(v.name) == FoldCase(name); });
}

Result<std::wstring> FakeRegistry::ReadString(const std::wstring& key,
                                              const std::wstring& valueName, RegistryView view) {
  // The read is recorded before the fault check, so faulted reads also appear in reads_.
  reads_.push_back(Read{key, valueName, view});
  if (auto fault = faults_.Enter(RegistryOp::kReadString)) return Result<std::wstring>::Fail(*fault);
  Key* found = Find(view, key);
  if (found) {
    for (const Value& value : found->values) {
      if (FoldCase(value.name) != FoldCase(valueName)) continue;
      if (!value.isString) {
        return Result<std::wstring>::Fail(1630, L"Data of this type is not supported.");
      }
      return Result<std::wstring>::Of(value.data);
    }
  }
  // A missing key and a missing value both give 2.
  return Result<std::wstring>::Fail(2, L"The system cannot find the file specified.");
}

Result<std::vector<std::wstring>> FakeRegistry::EnumSubkeys(const std::wstring& key,
                                                            RegistryView view) {
  using R = Result<std::vector<std::wstring>>;
  if (auto fault = faults_.Enter(RegistryOp::kEnumSubkeys)) return R::Fail(*fault);
  // The key itself must exist in that view; a key with no subkeys gives an empty list.
  if (!Find(view, key)) return R::Fail(2, L"The system cannot find the file specified.");
  const std::wstring prefix = FoldCase(key) + L"\\";
  std::vector<std::wstring> names;
  for (const auto& [folded, entry] : keys_[ViewIndex(view)]) {
    // Only direct children match. Under prefix "a\", "a\b" is listed but "a\b\c" is not.
    // Intermediate levels exist because CreateKey registers each one.
    if (folded.size() > prefix.size() && folded.compare(0, prefix.size(), prefix) == 0 &&
        folded.find(L'\\', prefix.size()) == std::wstring::npos) {
      // The name is returned as first written, not in folded form.
      names.push_back(entry.name);
    }
  }
  // The seam leaves the order open (Windows keeps subkeys by upper case, Wine by lower case):
  // the fake gives the reverse of Windows' order unless asked for Windows' own, so that nothing
  // comes to depend on one without saying so.
  std::sort(names.begin(), names.end(), [this](const std::wstring& a, const std::wstring& b) {
    return windowsOrder_ ? OrderedBefore(a, b) : OrderedBefore(b, a);
  });
  return R::Of(names);
}

Result<std::vector<std::pair<std::wstring, std::wstring>>> FakeRegistry::EnumStringValues(
    const std::wstring& key, RegistryView view) {
  using R = Result<std::vector<std::pair<std::wstring, std::wstring>>>;
  if (auto fault = faults_.Enter(RegistryOp::kEnumStringValues)) return R::Fail(*fault);
  Key* found = Find(view, key);
  if (!found) return R::Fail(2, L"The system cannot find the file specified.");
  std::vector<std::pair<std::wstring, std::wstring>> values;
  // The order is left open (Windows gives creation order, Wine sorts by lower case): the fake
  // gives the reverse of the creation order, so that nothing comes to depend on one.
  for (auto value = found->values.rbegin(); value != found->values.rend(); ++value) {
    // Values that are not strings are skipped, not reported.
    if (value->isString) values.emplace_back(value->name, value->data);
  }
  return R::Of(values);
}

Result<std::vector<RegistryValueEntry>> FakeRegistry::EnumValues(const std::wstring& key,
                                                                 RegistryView view) {
  using R = Result<std::vector<RegistryValueEntry>>;
  if (auto fault = faults_.Enter(RegistryOp::kEnumValues)) return R::Fail(*fault);
  Key* found = Find(view, key);
  if (!found) return R::Fail(2, L"The system cannot find the file specified.");
  std::vector<RegistryValueEntry> values;
  // These come in creation order, unlike EnumStringValues. Values that are not strings carry empty
  // data.
  for (const Value& value : found->values) {
    values.push_back(RegistryValueEntry{value.name, value.isString,
                                        value.isString ? value.data : std::wstring()});
  }
  return R::Of(values);
}

Status FakeRegistry::WriteValues(const std::wstring& key,
                                 const std::vector<RegistryWrite>& values, RegistryView view) {
  // A faulted write changes nothing, not even the key.
  if (auto fault = faults_.Enter(RegistryOp::kWriteValues)) return Status::Fail(*fault);
  // The key is created even when the list of values is empty.
  CreateKey(view, key);
  Key* found = Find(view, key);
  for (const RegistryWrite& write : values) {
    // A number is stored as a non-string value with empty text. A string is stored with no number.
    Value value{write.name, !write.isNumber, write.isNumber ? L"" : write.text,
                write.isNumber ? std::optional<std::uint32_t>(write.number) : std::nullopt};
    auto same = std::find_if(found->values.begin(), found->values.end(), [&](const Value& v) {
      return FoldCase(v.name) == FoldCase(write.name);
    });
    // Replacing in place keeps the value's position in the creation order.
    if (same != found->values.end()) {
      *same = value;
    } else {
      found->values.push_back(value);
    }
  }
  return Status::Ok();
}

std::optional<std::uint32_t> FakeRegistry::Number(RegistryView view, const std::wstring& key,
                                                  const std::wstring& name) {
  Key* found = Find(view, key);
  if (!found) return std::nullopt;
  for (const Value& value : found->values) {
    // Gives the number of the first value with that name. A value written without a number gives
    // nullopt, as do a missing key and a missing value.
    if (FoldCase(value.name) == FoldCase(name)) return value.number;
  }
  return std::nullopt;
}

bool FakeRegistry::HasKey(RegistryView view, const std::wstring& key) {
  // A test-side query: it does not enter the fault plan.
  return Find(view, key) != nullptr;
}

// ---------------------------------------------------------------------------------------------
void FakeServices::AddService(const std::wstring& name, ServiceState state) {
  // Replaces any service of that name, resetting its scripts and clearing any pending change.
  services_[FoldCase(name)] = Service{state, {}, {}, std::nullopt, std::nullopt};
}

void FakeServices::RemoveService(const std::wstring& name) { services_.erase(FoldCase(name)); }

void FakeServices::ScriptStop(const std::wstring& name, ServiceScript script) {
  Service* service = Find(name);
  // A mistake in test setup surfaces as an exception rather than as a seam failure.
  if (!service) throw std::invalid_argument("no fake service to script");
  service->stop = script;
}

void FakeServices::ScriptStart(const std::wstring& name, ServiceScript script) {
  Service* service = Find(name);
  if (!service) throw std::invalid_argument("no fake service to script");
  service->start = script;
}

void FakeServices::SetPending(const std::wstring& name, ServiceState pending,
                              ServiceState target, std::optional<std::uint32_t> afterMs) {
  // This lookup may first settle an earlier change that is already due, before it is overwritten.
  Service* service = Find(name);
  if (!service) throw std::invalid_argument("no fake service to set pending");
  service->state = pending;
  service->target = target;
  // With no afterMs, the due time is cleared, so the pending state holds until a test sets the
  // service again.
  service->dueMs.reset();
  if (afterMs) service->dueMs = clock_.nowMs + *afterMs;
}

FakeServices::Service* FakeServices::Find(const std::wstring& name) {
  const auto found = services_.find(FoldCase(name));
  if (found == services_.end()) return nullptr;
  Service& service = found->second;
  // Due changes are applied lazily, on lookup. A stop asked at nowMs 1000 with afterMs 500 is due
  // at 1500: a lookup at 1499 sees kStopPending, and one at 1500 sees kStopped.
  if (service.target && service.dueMs && clock_.nowMs >= *service.dueMs) {
    service.state = *service.target;
    service.target.reset();
    service.dueMs.reset();
  }
  return &service;
}

ServiceState FakeServices::State(const std::wstring& name) {
  Service* service = Find(name);
  // An unknown service reads as kNotFound. No fault is entered here, so tests can check the state
  // freely.
  return service ? service->state : ServiceState::kNotFound;
}

Result<ServiceState> FakeServices::QueryState(const std::wstring& name) {
  if (auto fault = faults_.Enter(ServicesOp::kQueryState)) return Result<ServiceState>::Fail(*fault);
  return Result<ServiceState>::Of(State(name));
}

namespace {

// The Win32 error of a refused service request, with the system's text for the common ones.
Status Refused(std::uint32_t code) {
  switch (code) {
    // Codes outside these four fail with an empty text.
    case 1056: return Status::Fail(1056, L"An instance of the service is already running.");
    case 1060: return Status::Fail(1060, L"The specified service does not exist as an installed service.");
    case 1061: return Status::Fail(1061, L"The service cannot accept control messages at this time.");
    case 1062: return Status::Fail(1062, L"The service has not been started.");
    default: return Status::Fail(static_cast<std::int32_t>(code), L"");
  }
}

}  // namespace

Status FakeServices::Ask(const std::wstring& name, bool stop) {
  // The request is recorded with the clock's time before any check, so refused requests are listed
  // too.
  requests_.push_back(Request{stop, name, clock_.nowMs});
  Service* service = Find(name);
  if (!service) return Refused(1060);  // ERROR_SERVICE_DOES_NOT_EXIST
  const ServiceScript& script = stop ? service->stop : service->start;
  // A scripted refusal wins over every state check below.
  if (script.requestError != 0) return Refused(script.requestError);
  // Any change still pending refuses a new request in either direction.
  if (service->target) return Refused(1061);  // a change is pending
  if (stop && service->state != ServiceState::kRunning) return Refused(1062);   // not active
  if (!stop && service->state == ServiceState::kRunning) return Refused(1056);  // running
  // A start is only accepted from kStopped. Any other state refuses with 1061.
  if (!stop && service->state != ServiceState::kStopped) return Refused(1061);
  service->state = stop ? ServiceState::kStopPending : ServiceState::kStartPending;
  service->target = stop ? ServiceState::kStopped : ServiceState::kRunning;
  // Without afterMs the service stays pending with no due time, and later requests are refused
  // with 1061.
  if (script.afterMs) {
    service->dueMs = clock_.nowMs + *script.afterMs;
    // With afterMs 0 the due time equals nowMs, so this lookup settles the change before Ask
    // returns.
    Find(name);  // a change after 0 ms is there at once
  }
  return Status::Ok();
}

Status FakeServices::RequestStop(const std::wstring& name) {
  // The fault check comes before Ask, so a faulted request is not recorded in requests_.
  if (auto fault = faults_.Enter(ServicesOp::kRequestStop)) return Status{false, *fault};
  return Ask(name, true);
}

Status FakeServices::RequestStart(const std::wstring& name) {
  if (auto fault = faults_.Enter(ServicesOp::kRequestStart)) return Status{false, *fault};
  return Ask(name, false);
}

// ---------------------------------------------------------------------------------------------
void FakeInstaller::AddProduct(const std::wstring& code,
                               std::map<std::wstring, std::wstring> properties) {
  // Entries are appended. A duplicate code is listed twice, and ProductInfo answers from the first
  // one.
  products_.emplace_back(code, std::move(properties));
}

void FakeInstaller::RemoveProduct(const std::wstring& code) {
  // Every product whose code matches, ignoring case, is removed.
  std::erase_if(products_,
                [&](const auto& product) { return FoldCase(product.first) == FoldCase(code); });
}

Result<std::vector<std::wstring>> FakeInstaller::EnumProducts() {
  using R = Result<std::vector<std::wstring>>;
  if (auto fault = faults_.Enter(InstallerOp::kEnumProducts)) return R::Fail(*fault);
  std::vector<std::wstring> codes;
  // Codes are listed in the order they were added.
  for (const auto& product : products_) codes.push_back(product.first);
  return R::Of(codes);
}

Result<std::wstring> FakeInstaller::ProductInfo(const std::wstring& productCode,
                                                const std::wstring& property) {
  using R = Result<std::wstring>;
  if (auto fault = faults_.Enter(InstallerOp::kProductInfo)) return R::Fail(*fault);
  for (const auto& [code, properties] : products_) {
    if (FoldCase(code) != FoldCase(productCode)) continue;
    // Property names are looked up exactly, with case mattering, unlike product codes.
    const auto found = properties.find(property);
    // The first product with a matching code decides. A later duplicate is not tried.
    if (found == properties.end()) return R::Fail(1608, L"Unknown property.");
    return R::Of(found->second);
  }
  return R::Fail(1605, L"This action is only valid for products that are currently installed.");
}

Status FakeUpdateClient::UpdateNow(std::int32_t first, std::int32_t second) {
  // The call is recorded before the fault check.
  calls_.emplace_back(first, second);
  if (auto fault = faults_.Enter(UpdateClientOp::kUpdateNow)) return Status{false, *fault};
  // answer_ is returned as set, success or failure alike.
  return answer_;
}

// ---------------------------------------------------------------------------------------------
void FakeNetwork::SetAnswer(const std::wstring& url, HttpAnswer answer) {
  // This route has no error and no credentials: every request gets the answer, and nothing is
  // redirected.
  routes_[url] = Route{std::nullopt, std::nullopt, std::move(answer), {}, {}};
}

void FakeNetwork::SetAnswerWithCredentials(const std::wstring& url, const std::wstring& user,
                                           const std::wstring& password, HttpAnswer answer,
                                           HttpAnswer refusal) {
  // A request is answered only when user and password both match exactly. Otherwise it gets the
  // refusal.
  routes_[url] = Route{std::nullopt, std::make_pair(user, password), std::move(answer),
                       std::move(refusal), {}};
}

void FakeNetwork::SetError(const std::wstring& url, SysError error) {
  // Every request for this address fails with the error.
  routes_[url] = Route{std::move(error), std::nullopt, {}, {}, {}};
}

void FakeNetwork::SetRedirect(const std::wstring& url, std::uint32_t status,
                              const std::wstring& location, const std::wstring& user,
                              const std::wstring& password) {
  // The answer carries the redirect status and is returned whenever the hop is not followed. The
  // 401 refusal is used when credentials were given and do not match.
  Route route{std::nullopt, std::nullopt, HttpAnswer{status, L"Moved", ""},
              HttpAnswer{401, L"Unauthorized", ""}, location};
  // With an empty user, the redirect is followed without any credential check.
  if (!user.empty()) route.credentials = std::make_pair(user, password);
  routes_[url] = std::move(route);
}

void FakeNetwork::SetAnnouncedLength(const std::wstring& url, std::uint64_t length) {
  // A session announces this length instead of the body's real size.
  announced_[url] = length;
}

namespace {

// "scheme://host:port" of an address, the port filled in from the scheme; host in lower case.
std::wstring OriginOf(const std::wstring& url) {
  // An address without "://" is its own origin. An explicit port is kept; otherwise https gets 443
  // and any other scheme 80.
  const std::size_t schemeEnd = url.find(L"://");
  if (schemeEnd == std::wstring::npos) return url;
  const std::wstring scheme = FoldCase(url.substr(0, schemeEnd));
  const std::size_t hostStart = schemeEnd + 3;
  const std::size_t hostEnd = url.find(L'/', hostStart);
  std::wstring server = FoldCase(url.substr(hostStart, hostEnd == std::wstring::npos
                                                          ? std::wstring::npos
                                                          : hostEnd - hostStart));
  if (server.find(L':') == std::wstring::npos) server += scheme == L"https" ? L":443" : L":80";
  return scheme + L"://" + server;
}

// substr(0, 8) of a shorter address is the whole address, which then simply does not match.
bool IsHttps(const std::wstring& url) { return FoldCase(url.substr(0, 8)) == L"https://"; }

}  // namespace

FakeNetwork::Followed FakeNetwork::Follow(const std::wstring& url, const std::wstring& user,
                                          const std::wstring& password, bool session) {
  // The origin is taken from the first address. Credentials go only to hops on the same origin, so
  // a hop to the same host in other case or with its default port spelled out still gets them, and
  // a hop elsewhere gets empty ones.
  const std::wstring credentialOrigin = OriginOf(url);
  std::wstring current = url;
  for (int hop = 0;; ++hop) {
    const bool sameOrigin = OriginOf(current) == credentialOrigin;
    const std::wstring sentUser = sameOrigin ? user : L"";
    const std::wstring sentPassword = sameOrigin ? password : L"";
    // Every hop is recorded with the credentials it actually carried.
    requests_.push_back(Request{current, sentUser, sentPassword});
    if (session) sessionRequests_.push_back(Request{current, sentUser, sentPassword});
    // Each hop enters the fault plan separately. A chain of two redirects therefore counts three
    // Get calls, and nth counts hops.
    if (auto fault = faults_.Enter(session ? NetworkOp::kSessionGet : NetworkOp::kGet)) {
      return Followed{*fault, {}, current};
    }
    const auto found = routes_.find(current);
    // An address with no route fails like an unreachable server.
    if (found == routes_.end()) {
      // ERROR_WINHTTP_CANNOT_CONNECT as the real backend reports it: an HRESULT, WinHTTP's text.
      return Followed{SysError{static_cast<std::int32_t>(0x80072EFDu),
                               L"A connection with the server could not be established"},
                      {}, current};
    }
    const Route& route = found->second;
    if (route.error) return Followed{route.error, {}, current};
    // A credential mismatch returns the refusal as an answer, not an error, and is checked before
    // any redirect.
    if (route.credentials && *route.credentials != std::make_pair(sentUser, sentPassword)) {
      return Followed{std::nullopt, route.refusal, current};
    }
    // Hops 0 to 9 may redirect, so at most ten redirects are followed; the eleventh request
    // returns its redirect answer itself. A redirect from https to plain http is not followed
    // either, and its redirect answer is returned.
    if (!route.location.empty() && hop < 10 && (IsHttps(route.location) || !IsHttps(current))) {
      current = route.location;
      continue;
    }
    // The address reached is returned as well, so sessions can look up cuts and announced lengths
    // by it.
    return Followed{std::nullopt, route.answer, current};
  }
}

Result<HttpAnswer> FakeNetwork::Get(const std::wstring& url, const std::wstring& user,
                                    const std::wstring& password) {
  Followed followed = Follow(url, user, password, false);
  if (followed.error) return Result<HttpAnswer>::Fail(*followed.error);
  // Any status, including a refusal or an unfollowed redirect, comes back as a success with that
  // answer.
  return Result<HttpAnswer>::Of(std::move(followed.answer));
}

// ---------------------------------------------------------------------------------------------
void FakeProcesses::AddProgram(const std::wstring& applicationPath, std::uint32_t exitCode,
                               int pollsUntilExit) {
  // Programs are keyed by folded path. Adding a path again replaces its exit code and poll count.
  programs_[FoldCase(applicationPath)] = Program{exitCode, pollsUntilExit};
}

// A started program of the fake: counts as open until it is dropped.
class FakeProcesses::Running final : public Process {
 public:
  Running(FakeProcesses& processes, std::uintptr_t handle)
      : processes_(processes), handle_(handle) {}
  // Dropping the process removes it, so running_ holds only processes still open.
  ~Running() override { processes_.running_.erase(handle_); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  Result<std::uint32_t> ExitCode() override {
    if (auto fault = processes_.faults_.Enter(ProcessesOp::kExitCode))
      return Result<std::uint32_t>::Fail(*fault);
    // Each started process holds its own copy of the program, so polls count down per process.
    Program& program = processes_.running_.at(handle_);
    // With pollsUntilExit 2, the first two calls give kStillActive and the third gives the exit
    // code.
    if (program.pollsUntilExit > 0) {
      --program.pollsUntilExit;
      return Result<std::uint32_t>::Of(kStillActive);
    }
    return Result<std::uint32_t>::Of(program.exitCode);
  }

 private:
  FakeProcesses& processes_;
  std::uintptr_t handle_;
};

Result<std::unique_ptr<Process>> FakeProcesses::Start(const std::wstring& applicationPath,
                                                      const std::wstring& commandLine,
                                                      const std::wstring& currentFolder) {
  using R = Result<std::unique_ptr<Process>>;
  // The start is recorded before the fault check, so faulted starts are listed too.
  starts_.push_back(StartRecord{applicationPath, commandLine, false, currentFolder});
  if (auto fault = faults_.Enter(ProcessesOp::kStart)) return R::Fail(*fault);
  return Launch(applicationPath);
}

Result<std::unique_ptr<Process>> FakeProcesses::Launch(const std::wstring& applicationPath) {
  using R = Result<std::unique_ptr<Process>>;
  const auto found = programs_.find(FoldCase(applicationPath));
  // An unknown program fails as a missing file.
  if (found == programs_.end()) return R::Fail(2, L"The system cannot find the file specified.");
  const std::uintptr_t handle = nextHandle_++;
  running_[handle] = found->second;
  return R::Of(std::make_unique<Running>(*this, handle));
}

// ---------------------------------------------------------------------------------------------
void FakeSystem::SetEnv(const std::wstring& name, const std::wstring& value) {
  // Names are folded, so a lookup in any case finds the value.
  env_[FoldCase(name)] = value;
}

void FakeSystem::SetSpecialFolder(SpecialFolderId folder, const std::wstring& path) {
  folders_[folder] = path;
}

std::wstring FakeSystem::ExpandEnvironment(const std::wstring& text) {
  // A faulted expansion gives the text back unchanged.
  if (faults_.Enter(SystemOp::kExpandEnvironment)) return text;
  std::wstring out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find(L'%', pos);
    const std::size_t close =
        open == std::wstring::npos ? std::wstring::npos : text.find(L'%', open + 1);
    // A '%' with no closing partner, or text with no '%' at all, is copied through as it is.
    if (close == std::wstring::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, open - pos);
    // Variable names are matched ignoring case.
    const auto found = env_.find(FoldCase(text.substr(open + 1, close - open - 1)));
    if (found != env_.end()) {
      out += found->second;
      pos = close + 1;
    } else {
      // An undefined name stays as written; its closing '%' may open the next name.
      out += text.substr(open, close - open);
      pos = close;
    }
  }
  return out;
}

Result<std::wstring> FakeSystem::SpecialFolder(SpecialFolderId folder) {
  if (auto fault = faults_.Enter(SystemOp::kSpecialFolder)) return Result<std::wstring>::Fail(*fault);
  const auto found = folders_.find(folder);
  if (found == folders_.end()) {
    // An unknown folder fails with an HRESULT and the system's text for a bad parameter.
    return Result<std::wstring>::Fail(static_cast<std::int32_t>(0x80070057u),
                                      L"The parameter is incorrect.");
  }
  return Result<std::wstring>::Of(found->second);
}

int FakeSystem::ProcessorAddressWidth() {
  // A faulted query reports 32.
  if (faults_.Enter(SystemOp::kProcessorAddressWidth)) return 32;
  return addressWidth_;
}

LocalTime FakeSystem::Now() {
  // A faulted call gives the start time, unmoved.
  if (faults_.Enter(SystemOp::kNow)) return start_;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  LocalTime t = start_;
  // Milliseconds below a whole second are dropped. Example: 23:59:30 plus 45000 ms gives 86415
  // seconds, which is one day carried and 00:00:15.
  std::uint64_t seconds = clock_.nowMs / 1000 + static_cast<std::uint64_t>(t.second) +
                          60ull * t.minute + 3600ull * t.hour;
  std::uint64_t days = seconds / 86400;
  seconds %= 86400;
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  // The calendar is walked one day at a time, carrying into month and year.
  for (; days > 0; --days) {
    // The Gregorian rule: years divisible by 4 are leap years, except centuries not divisible by
    // 400.
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    const int monthDays = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
    if (++t.day > monthDays) {
      t.day = 1;
      if (++t.month > 12) {
        t.month = 1;
        ++t.year;
      }
    }
  }
  return t;
}

void FakeSystem::Sleep(std::uint32_t milliseconds) {
  // The sleep is recorded before the fault check. A faulted sleep does not advance the clock.
  sleeps_.push_back(milliseconds);
  if (faults_.Enter(SystemOp::kSleep)) return;
  clock_.nowMs += milliseconds;
}

void FakeSystem::WriteLine(const std::wstring& text) {
  // A faulted write records nothing at all.
  if (faults_.Enter(SystemOp::kWriteLine)) return;
  lines_.push_back(text);
  writes_.push_back(Write{text, true});
  // output_ receives the text followed by CRLF. WriteText adds no line end.
  output_ += text + L"\r\n";
}

void FakeSystem::WriteText(const std::wstring& text) {
  if (faults_.Enter(SystemOp::kWriteText)) return;
  writes_.push_back(Write{text, false});
  output_ += text;
}

UtcTime FakeSystem::UtcNow() {
  // A faulted call gives the UTC start, unmoved.
  if (faults_.Enter(SystemOp::kUtcNow)) return utcStart_;
  // The same calendar walk as the local time, from the UTC start.
  const LocalTime savedStart = start_;
  // start_ is swapped for the UTC start around the Now call and restored afterwards. The inner Now
  // call also enters the plan as a Now call, so it counts toward Now's calls and rules.
  start_ = LocalTime{utcStart_.year, utcStart_.month, utcStart_.day,
                     utcStart_.hour, utcStart_.minute, utcStart_.second};
  const LocalTime t = Now();
  start_ = savedStart;
  return UtcTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

std::uint64_t FakeSystem::MonotonicMs() {
  // A faulted read gives 0.
  if (faults_.Enter(SystemOp::kMonotonicMs)) return 0;
  return clock_.nowMs;
}

std::wstring FakeSystem::ErrorText(std::int32_t number) {
  if (faults_.Enter(SystemOp::kErrorText)) return L"";
  const auto found = errorTexts_.find(number);
  // Both an unknown number and a fault give empty text.
  return found == errorTexts_.end() ? L"" : found->second;
}

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined map to the control character of
// the same value, as the system's table does. Every other byte is its Latin-1 character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::wstring FakeSystem::AnsiToWide(const std::string& bytes) {
  if (faults_.Enter(SystemOp::kAnsiToWide)) return L"";
  // A converter set by a test takes over completely.
  if (toWide_) return toWide_(bytes);
  std::wstring out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    const auto byte = static_cast<unsigned char>(b);
    // Bytes 0x80..0x9F go through the table; every other byte keeps its value.
    out.push_back(static_cast<wchar_t>(byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80]
                                                                    : byte));
  }
  return out;
}

std::string FakeSystem::WideToAnsi(const std::wstring& text) {
  if (faults_.Enter(SystemOp::kWideToAnsi)) return "";
  if (toAnsi_) return toAnsi_(text);
  std::string out;
  out.reserve(text.size());
  for (wchar_t ch : text) {
    const auto c = static_cast<std::uint32_t>(ch);
    // Characters below 0x80 or in 0xA0..0xFF keep their value. Others are looked up in the table,
    // and anything not found becomes '?'.
    char byte = '?';  // the code page's default character
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      byte = static_cast<char>(c);
    } else {
      for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == c) byte = static_cast<char>(0x80 + i);
      }
    }
    out.push_back(byte);
  }
  return out;
}

bool FakeSystem::EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (faults_.Enter(SystemOp::kEqualIgnoringCase)) return false;
  // The lengths must be equal before the folded forms are compared.
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

void FakeSystem::HoldInterruptions(bool hold) {
  // The change is recorded before the fault check. held_ only moves when the call is not faulted.
  holdChanges_.push_back(hold);
  if (faults_.Enter(SystemOp::kHoldInterruptions)) return;
  held_ = hold;
}

// ---------------------------------------------------------------------------------------------
FakeEndpoint::FakeEndpoint()
    : registry(faults),
      services(faults, clock),
      installer(faults),
      updateClient(faults),
      files(faults),
      network(faults),
      processes(faults),
      system(faults, clock),
      shadowCopies(faults, files),
      platform_{registry, services,  installer, updateClient, files,
                network,  processes, system,    shadowCopies} {}

// ---------------------------------------------------------------------------------------------
// Fetching product files: sessions, console-user starts, error texts.

void FakeNetwork::SetCutShort(const std::wstring& url, std::size_t deliveredBytes) {
  // Later session requests for this address deliver only this many bytes and then fail.
  cutShort_[url] = deliveredBytes;
}

class FakeNetwork::Session final : public WebSession {
 public:
  explicit Session(FakeNetwork& network) : network_(network) {}
  Result<HttpStatusLine> Get(const std::wstring& url, const std::wstring& user,
                             const std::wstring& password, WebBodySink& sink) override {
    using R = Result<HttpStatusLine>;
    // The session passes true, so its hops are also recorded in sessionRequests_ and enter the
    // plan as SessionGet calls.
    const Followed followed = network_.Follow(url, user, password, true);
    if (followed.error) return R::Fail(*followed.error);
    const HttpAnswer& answer = followed.answer;
    std::size_t length = answer.body.size();
    const auto cut = network_.cutShort_.find(followed.url);
    // A cut counts only when it is shorter than the body.
    const bool cutShort = cut != network_.cutShort_.end() && cut->second < length;
    if (cutShort) length = cut->second;
    if (answer.status == 200) {
      const auto announced = network_.announced_.find(followed.url);
      // Only a 200 answer reaches the sink. The announced length is the one set for the address,
      // or else the full body size, even when the body will be cut.
      if (Status accepted = sink.Announce(announced != network_.announced_.end()
                                              ? announced->second
                                              : answer.body.size());
          !accepted)
        return R::Fail(accepted.error);
      // The body goes out in pieces of at most kPieceBytes. A sink that refuses a piece ends the
      // request with its error.
      for (std::size_t at = 0; at < length; at += kPieceBytes) {
        const std::size_t piece = std::min(kPieceBytes, length - at);
        if (Status written = sink.Write(std::string_view(answer.body).substr(at, piece));
            !written)
          return R::Fail(written.error);
      }
    }
    // A cut request fails after the bytes before the cut have been written. A cut non-200 answer
    // fails too, having written nothing.
    if (cutShort) {
      return R::Fail(static_cast<std::int32_t>(0x80072EFEu),
                     L"The connection with the server was terminated abnormally");
    }
    // Success returns only the status line; the body has already gone to the sink.
    return R::Of(HttpStatusLine{answer.status, answer.statusText});
  }

 private:
  FakeNetwork& network_;
};

Result<std::unique_ptr<WebSession>> FakeNetwork::OpenSession() {
  using R = Result<std::unique_ptr<WebSession>>;
  if (auto fault = faults_.Enter(NetworkOp::kOpenSession)) return R::Fail(*fault);
  // Only sessions actually opened are counted.
  ++sessionsOpened_;
  return R::Of(std::make_unique<Session>(*this));
}

Result<std::unique_ptr<Process>> FakeProcesses::StartAsConsoleUser(
    const std::wstring& applicationPath, const std::wstring& commandLine,
    const std::wstring& currentFolder) {
  using R = Result<std::unique_ptr<Process>>;
  // The start is recorded as a console-user start before the fault check.
  starts_.push_back(StartRecord{applicationPath, commandLine, true, currentFolder});
  if (auto fault = faults_.Enter(ProcessesOp::kStartAsConsoleUser)) return R::Fail(*fault);
  // A console-user start needs the process to run as SYSTEM, then a logged-on console user,
  // checked in that order.
  if (!runsAsSystem_) return R::Fail(1314, L"A required privilege is not held by the client.");
  if (!consoleUser_) return R::Fail(1008, L"An attempt was made to reference a token that does not exist.");
  return Launch(applicationPath);
}

bool FakeProcesses::RunsAsSystem() {
  // A faulted query reports false.
  if (faults_.Enter(ProcessesOp::kRunsAsSystem)) return false;
  return runsAsSystem_;
}

bool FakeProcesses::ConsoleUserLoggedOn() {
  // A faulted query reports false.
  if (faults_.Enter(ProcessesOp::kConsoleUserLoggedOn)) return false;
  return consoleUser_;
}

std::wstring FakeProcesses::RunAccountSid() {
  if (faults_.Enter(ProcessesOp::kRunAccountSid)) return L"";
  // A process running as SYSTEM reports the SYSTEM SID, whatever runAccount_ holds.
  return runsAsSystem_ ? L"S-1-5-18" : runAccount_;
}

}  // namespace repair::fake
