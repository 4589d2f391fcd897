// Removing the program's own renamed copies at start. An update that finds
// the program running renames its file aside and schedules the copy for
// deletion at the next restart; that schedule needs administrator rights, and
// until then the copy is in the way of nobody but takes space, so every start
// deletes those that are no longer running.
#include "Leftovers.h"

#include "installer/Payload.h"

#include "foundation/Paths.h"

#include <vector>

void DeleteUpdateLeftovers()
{
    std::vector<wchar_t> path(LONG_PATH_SIZE, L'\0');
    DWORD len = GetModuleFileNameW(nullptr, path.data(), LONG_PATH_SIZE);
    // A copy still running (another instance started before the update)
    // cannot be deleted yet; the next start tries again.
    if (len && len < LONG_PATH_SIZE)
        DeleteRotated(path.data());
}
