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

// A version number as a double, so that versions compare by value: alpha
// "a<n>" adds n * 1e-8, beta "b<n>" n * 1e-6, release "r<n>" n * 1e-4, and a
// plain number counts as release 1 (3.80b2 < 3.80 == 3.80r1 < 3.80r2 < 3.81).
double VerStrToDouble(const char *text);
double VerStrToDouble(const wchar_t *text);
