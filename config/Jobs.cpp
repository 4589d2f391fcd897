// The saved jobs: a list kept in title order, read from and written to the
// sections "job_0", "job_1", ... of the settings file.
#include "config/ConfigStore.h"

#include "config/StoreHelpers.h"
#include "foundation/Text.h"

#include <algorithm>

namespace {
// Section numbers are read up to this bound; the dialogs add one at a time.
constexpr int maxSections = 1000;

void SectionName(char *name, int index)
{
    FormatBounded(name, 32, "job_%d", index);
}

// One row per text field, used by both ReadJobs and WriteJobs, so a new row is loaded and saved
// alike. isFilter matters only when reading.
struct JobText {
    const char *key;
    std::wstring Job::*field;
    bool isFilter;
};

const JobText jobTexts[] = {
    {"title", &Job::title, false},
    {"src", &Job::src, false},
    {"dst", &Job::dst, false},
    {"cmd", &Job::cmd, false},
    {"include_filter", &Job::includeFilter, true},
    {"exclude_filter", &Job::excludeFilter, true},
    {"fromdate_filter", &Job::fromDateFilter, false},
    {"todate_filter", &Job::toDateFilter, false},
    {"minsize_filter", &Job::minSizeFilter, false},
    {"maxsize_filter", &Job::maxSizeFilter, false},
};

// The default applies when a section lacks the key; the values match the initializers in Job.
struct JobInt {
    const char *key;
    int Job::*field;
    int defaultValue;
};

const JobInt jobInts[] = {
    {"estimate_mode", &Job::estimate, 0},
    {"disk_mode", &Job::diskMode, 0},
    {"ignore_error", &Job::ignoreError, 1},
    {"overwrite_del", &Job::wipeDelete, 0},
    {"acl", &Job::acl, 0},
    {"stream", &Job::stream, 0},
    {"verify", &Job::verify, 0},
    {"filter", &Job::filter, 0},
};
} // namespace

// The index is good only until the list next changes, since inserting or erasing shifts later
// jobs.
int ConfigStore::FindJob(const wchar_t *title) const
{
    for (size_t i = 0; i < jobs.size(); i++) {
        if (EqualsNoCase(jobs[i].title, title))
            return (int)i;
    }
    return -1;
}

bool ConfigStore::AddJob(const Job &job)
{
    if (job.title.empty() || job.src.empty() || job.src.size() >= jobMaxSourceChars)
        return false;
    int existing = FindJob(job.title.c_str());
    // Replacing in place keeps the order intact, because the titles differ at most in case.
    if (existing >= 0) {
        jobs[existing] = job;
        return true;
    }
    // The search relies on the list being sorted already: "music" added to "Backup", "Sync" goes
    // in at index 1.
    auto position = std::upper_bound(jobs.begin(), jobs.end(), job, [](const Job &a, const Job &b) {
        return CompareNoCase(a.title, b.title) < 0;
    });
    jobs.insert(position, job);
    return true;
}

bool ConfigStore::DelJob(const wchar_t *title)
{
    int index = FindJob(title);
    if (index < 0)
        return false;
    jobs.erase(jobs.begin() + index);
    return true;
}

// Sections are read from job_0 up to the first one without a title, so a gap hides whatever
// follows it. Going through AddJob sorts the list whatever the file's order, and of two sections
// with the same title the later one wins.
void ConfigStore::ReadJobs()
{
    char name[32];
    for (int n = 0; n < maxSections; n++) {
        SectionName(name, n);
        if (!SetSection(name) || !CurrentSection()->FindKey("title"))
            break;
        Job job;
        for (const JobText &text : jobTexts)
            job.*text.field = text.isFilter ? ReadFilter(text.key) : ReadText(text.key);
        for (const JobInt &value : jobInts)
            job.*value.field = GetInt(value.key, value.defaultValue);
        // A record the list refuses is one the dialogs could never have saved.
        AddJob(job);
    }
}

void ConfigStore::WriteJobs()
{
    char name[32];
    for (size_t n = 0; n < jobs.size(); n++) {
        SectionName(name, (int)n);
        SetSection(name);
        for (const JobText &text : jobTexts)
            WriteText(text.key, jobs[n].*text.field);
        for (const JobInt &value : jobInts)
            SetInt(value.key, jobs[n].*value.field);
    }
    // Removing the section just past the end is enough to end the list for ReadJobs. After going
    // from five jobs to four, job_0 to job_3 are rewritten and job_4 is deleted; if the list grows
    // again, each save overwrites the sections it needs and clears the next one.
    SectionName(name, (int)jobs.size());
    DelSection(name);
}
