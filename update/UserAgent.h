// The installation id and the product text of the HTTP user agent that the
// update requests announce.
#pragma once
#include <windows.h>

#include <string>

class ConfigStore;

// 11 characters and a terminator.
constexpr int installationIdSize = 12;

// The id of the machine whose identifier text is `machineGuid` (null: none
// could be read): its 16 bytes, MD5, the two halves folded by exclusive or,
// in URL-safe Base64 without padding.
void MakeInstallationId(const wchar_t *machineGuid, char *out);
// This machine's id, worked out once per process.
const char *InstallationId();

// "Tarvonex ver3.80(x64) <locale>/<ignore_error verify estimate_mode>/<jobs> <id>".
std::string UserAgentProduct(const ConfigStore &cfg);
// Sets the user agent from the settings; called at start and whenever the
// settings or the saved jobs change.
void ApplyUserAgent(const ConfigStore &cfg);
