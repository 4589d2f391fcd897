// Linux commands run from a test under Wine, to make what a Windows program
// cannot make there but a user's tree holds: host symbolic links (Wine's
// CreateSymbolicLinkW creates nothing) and names equal but for case.
#pragma once
#include <string>

// True when the test runs under Wine.
bool UnderWine();
// The host path of a Windows path; empty when it has none (or not under Wine).
std::string HostPath(const std::wstring &path);
// Runs `script` with /bin/sh on the host and waits for it; true when it
// exited with 0.
bool RunHostScript(const std::string &script);
