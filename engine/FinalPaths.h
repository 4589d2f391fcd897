// Whether a name the engine walked is the entry it opened: a host link (which
// Wine follows without marking it), a link the job does not follow or a
// device behind a name shows itself by a final path that is not the path
// walked, whatever the entry's attributes say.
#pragma once
#include <windows.h>

// Opens a name for its attributes only: no data is touched and a FIFO does not
// wait for a writer. Unless `followLink`, a link the system can open as itself is.
HANDLE OpenForAttributes(const wchar_t *path, bool followLink);
// The same open of a directory with list access as well, so that it can be
// listed through the handle; where listing is not granted, for its attributes
// only.
HANDLE OpenDirForListing(const wchar_t *path, bool followLink);
// True when `finalPath` and `walked` name the same place: long-path prefixes
// ("\\?\", "\\?\UNC\") are ignored, and letter case, since the engine's
// volumes are case-insensitive to the program.
bool SameFinalPath(const wchar_t *finalPath, const wchar_t *walked);
// True when the system names `handle`'s entry by `walked` (see SameFinalPath);
// false when it names it otherwise or cannot say.
bool HandleIsAt(HANDLE handle, const wchar_t *walked);
// True when `finalPath` is `parentFinal` followed by a separator and `name`.
bool FinalPathInParent(const wchar_t *finalPath, const wchar_t *parentFinal, const wchar_t *name);
