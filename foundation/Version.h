// The program's version text: the version record and the texts derived from it.
#pragma once

// Fills the version texts; the suffix is " (NoUI)" for a windowless run, else
// " (Admin)" for an elevated one, else empty.
void SetVersionSuffix(bool isAdmin, bool isNoUi);
// "ver3.80", or "3.80" for the short form.
const wchar_t *VersionText(bool shortForm);
const wchar_t *VersionSuffix();
// The copyright line of the version record.
const wchar_t *CopyrightText();
