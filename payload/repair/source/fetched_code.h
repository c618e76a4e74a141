// Fetched code is used only when the maker signed it: every file of a fetch that Windows would
// run or load must carry a valid Authenticode signature whose leaf signer is the maker, before
// anything of that product is put into a program folder or handed to the installer.
#pragma once

#include <string>

#include "run/run_context.h"

namespace repair {

// The subject common name of the maker's code-signing certificate (the build's
// ZF_TRUSTED_SIGNER, "Zorvan" unless set).
std::wstring MakerSignerName();

// True for a name that Windows runs or loads: ".exe", ".dll", ".sys", ".ocx", ".cpl", ".scr",
// ".msi" or ".msp" at its end, in any letter case.
bool IsCodeFileName(const std::wstring& name);

// Every file below `folder` (all levels) that is code by its name or begins with "MZ" must
// carry the maker's valid signature. Each one that does not is named in one line with why:
// "Untrusted file " + path + ", error 0x" + HRESULT + " : " + text for a signature that is
// missing, broken or not trusted, "Untrusted file " + path + ", signed by " + signer + " and not
// by " + maker for another signer. Every file is looked at; false when any was refused or the
// folder could not be walked. A folder that is not there holds nothing to refuse.
bool VerifyFetchedCode(RunContext& run, const std::wstring& folder);

}  // namespace repair
