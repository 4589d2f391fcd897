// The job dialog (2376): registers the main window's present run parameters
// under a title, or deletes a saved job.
#include "ui/Dialogs.h"

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "engine/PathList.h"
#include "foundation/Text.h"
#include "resources/ResourceIds.h"
#include "ui/FieldPaths.h"
#include "ui/MainWindow.h"

namespace {
DialogPlace jobPlace{30, 50};

// The main window's checkboxes that a job records, with the job's field.
struct JobBox {
    int control;
    int Job::*field;
};
// Register copies these boxes in one loop. IDC_FILTER has to stay among them, because Register
// then reads job.filter to decide whether the filter texts are stored.
const JobBox jobBoxes[] = {
    {IDC_ESTIMATE, &Job::estimate},      {IDC_NONSTOP, &Job::ignoreError},
    {IDC_WIPE_DELETE, &Job::wipeDelete}, {IDC_ACL, &Job::acl},
    {IDC_ALT_STREAM, &Job::stream},      {IDC_VERIFY, &Job::verify},
    {IDC_FILTER, &Job::filter},
};

// The filter fields of the main window and the job's texts for them.
struct JobFilterField {
    int control;
    std::wstring Job::*field;
};
const JobFilterField jobFilterFields[] = {
    {IDC_INCLUDE_COMBO, &Job::includeFilter},    {IDC_EXCLUDE_COMBO, &Job::excludeFilter},
    {IDC_FROM_DATE_COMBO, &Job::fromDateFilter}, {IDC_TO_DATE_COMBO, &Job::toDateFilter},
    {IDC_MIN_SIZE_COMBO, &Job::minSizeFilter},   {IDC_MAX_SIZE_COMBO, &Job::maxSizeFilter},
};

// A destination is read up to this many characters, terminator included.
constexpr size_t jobMaxDestChars = 32768;
} // namespace

std::wstring JoinJobSources(const std::wstring &sourceField)
{
    PathList lines;
    lines.AddPathList(sourceField.c_str(), L"\r\n");
    std::vector<std::wstring> paths;
    for (int i = 0; i < lines.Count(); i++)
        paths.push_back(lines.Get(i));
    PathList ordered(ALLOW_SAME);
    for (const std::wstring &path : SortedUniqueSources(paths))
        ordered.AddPath(path.c_str());
    // JoinedLength gives the buffer size and JoinPaths the length of the text; the resize cuts off
    // what is left over, and a result of zero or less gives an empty string.
    std::wstring joined(ordered.JoinedLength(L"; ", L"; ", false), L'\0');
    int length = ordered.JoinPaths(joined.data(), (int)joined.size(), L"; ", L"; ", false);
    joined.resize(length > 0 ? length : 0);
    return joined;
}

TJobDlg::TJobDlg(TMainWindow &owner) : TTxDialog(IDD_JOB, owner, jobPlace) {}

// Titles are added in the order of cfg.jobs, because Init and Delete use a job's index as its row
// in the list. A sorted combo box would break that match.
void TJobDlg::FillTitles()
{
    SendDlgItemMessageW(IDC_NAME_COMBO, CB_RESETCONTENT);
    for (const Job &job : owner.cfg.jobs)
        SendDlgItemMessageW(IDC_NAME_COMBO, CB_ADDSTRING, 0, (LPARAM)job.title.c_str());
    ::EnableWindow(GetDlgItem(IDC_JOB_DELETE), !owner.cfg.jobs.empty());
}

void TJobDlg::Init()
{
    FillTitles();
    std::wstring current = owner.FieldText(IDC_JOB_NAME);
    if (current.empty())
        return;
    // A known title is selected as its row; an unknown one is put in as plain text, ready to be
    // registered as a new job.
    int index = owner.cfg.FindJob(current.c_str());
    if (index >= 0)
        SendDlgItemMessageW(IDC_NAME_COMBO, CB_SETCURSEL, index);
    else
        SetDlgItemTextW(IDC_NAME_COMBO, current.c_str());
}

// Builds the whole job first, then checks and stores it. Each early return leaves the dialog open
// with the settings as they were, so the user can correct the title or the sources and try again.
void TJobDlg::Register()
{
    std::wstring title = GetDlgItemString(IDC_NAME_COMBO);
    if (title.empty())
        return;
    Job job;
    job.title = title;
    for (const JobBox &box : jobBoxes)
        job.*box.field = owner.IsChecked(box.control) ? 1 : 0;
    job.src = JoinJobSources(owner.FieldText(IDC_SOURCE_EDIT));
    const CopyModeEntry &mode = owner.SelectedMode();
    job.cmd = mode.modeName;
    // A delete job has no destination, so dst and diskMode keep the values a new Job starts with.
    if (mode.mode != MODE_DELETE) {
        job.dst = owner.FieldText(IDC_DEST_COMBO).substr(0, jobMaxDestChars - 1);
        job.diskMode = owner.options.diskMode;
    }
    // The filter texts are recorded only with the filter box ticked; this relies on the checkbox
    // loop having run already.
    if (job.filter) {
        for (const JobFilterField &filter : jobFilterFields)
            job.*filter.field = owner.FieldText(filter.control);
    }
    // The joined text is measured, with its separators and quotes, not the field's raw lines. A
    // length equal to the limit is refused as well.
    if (job.src.size() >= jobMaxSourceChars) {
        owner.MessageDialog(L"Source is too long (max.8192 chars)", L"Error", false);
        return;
    }
    if (!owner.cfg.AddJob(job)) {
        owner.MessageDialog(L"Add Job Error", L"Error", false);
        return;
    }
    // The file is written and the main window's job name changed only after AddJob has accepted
    // the job.
    owner.cfg.Save();
    owner.SetFieldText(IDC_JOB_NAME, title);
    EndDialog(IDOK);
}

void TJobDlg::Delete()
{
    std::wstring title = GetDlgItemString(IDC_NAME_COMBO);
    // The index is taken before the deletion, as it later tells which row to select; a title that
    // matches no job ends here without a question.
    int index = owner.cfg.FindJob(title.c_str());
    if (index < 0)
        return;
    wchar_t text[1024];
    FormatBoundedW(text, 1024, Text(IDS_DELETE_JOB).c_str(), title.c_str());
    if (owner.MessageDialog(text, Text(IDS_DELETING), true) != IDOK)
        return;
    owner.cfg.DelJob(title.c_str());
    owner.cfg.Save();
    FillTitles();
    int count = (int)owner.cfg.jobs.size();
    // Selects the job that moved into the deleted one's place, or the new last one: deleting index
    // 2 of three jobs leaves a count of 2 and selects row 1, while deleting index 0 selects row 0.
    if (count > 0)
        SendDlgItemMessageW(IDC_NAME_COMBO, CB_SETCURSEL, std::min(index, count - 1));
    else
        SetDlgItemTextW(IDC_NAME_COMBO, L"");
}

// Register closes the dialog itself when it succeeds, so IDOK has no EndDialog here; deleting, the
// scheduler and the help leave the dialog open.
BOOL TJobDlg::EvCommand(WORD, WORD id, LPARAM)
{
    switch (id) {
    case IDOK:
        Register();
        return TRUE;
    case IDC_JOB_DELETE:
        Delete();
        return TRUE;
    case IDC_TASK_SCHEDULER:
        ShellExecuteW(hWnd, nullptr, L"taskschd.msc", nullptr, nullptr, SW_SHOWNORMAL);
        return TRUE;
    case IDC_PAGE_HELP:
        ShowHelpTopic(L"#job");
        return TRUE;
    case IDCANCEL:
        EndDialog(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

int TMainWindow::JobDialog()
{
    TJobDlg dialog(*this);
    return dialog.Exec();
}
