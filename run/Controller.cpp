// The run controller of the main window: from the window's fields to a
// prepared job, admission through the shared run table, starting the engine,
// its notices and questions, the progress poll, stopping and the end of a
// run with its logs.
#include <windows.h>

#include <algorithm>

#include "foundation/Rights.h"
#include "foundation/SystemInfo.h"
#include "foundation/Text.h"
#include "foundation/Version.h"
#include "foundation/Window.h"
#include "resources/LangResources.h"
#include "resources/ResourceIds.h"
#include "run/RunReport.h"
#include "run/RunSession.h"

namespace {

// Carries a run from the window's fields to its end. StartRun fills copyInfo, gives the lists to
// the engine and asks the user, then either starts the engine or sets waiting, after which
// OnProgressTimer keeps asking the run table for admission. While the engine works, timer ticks
// refresh speed and display, and OnEngineNotice serves the engine's messages; its end notice leads
// to EndOfRun, which writes logs and report before it ends the engine. The flags waiting and
// running tell the phases apart, and progressInfo is the snapshot that display, logs and report
// share.
constexpr uint64_t MIB = 1048576;
constexpr uint64_t KIB = 1024;
// The buffer a run falls back to when the one asked for cannot be allocated:
// the settings' default.
constexpr int DEFAULT_BUFFER_MB = 256;
// The error pane keeps at most this many units of engine error text.
constexpr size_t ERROR_PANE_LIMIT = 4 * 1024 * 1024;

// Numbers without a case, such as 3 and 4, give 0, so verifyFlags then gets no digest bit from the
// setting.
uint32_t DigestBit(int hashMode)
{
    switch (hashMode) {
    case 0:
        return HASH_MD5;
    case 1:
        return HASH_SHA1;
    case 2:
        return HASH_SHA256;
    case 5:
        return HASH_XXHASH;
    }
    return 0;
}

// Whether a main buffer of `bytes` can be had at all. Reserving and committing
// it touches no memory, and it shows before the run is admitted what the
// engine's start would find out only afterwards.
bool MainBufferFits(uint64_t bytes)
{
    // In a 32-bit process the cast to SIZE_T would cut a larger size down, and a much smaller
    // block would be tested instead.
    if (bytes > SIZE_MAX)
        return false;
    void *block = VirtualAlloc(nullptr, SIZE_T(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        return false;
    VirtualFree(block, 0, MEM_RELEASE);
    return true;
}

// Settings the run could not use as they stood, each with what it uses
// instead, as one message block of the run log.
void LogNotes(RunLog &runLog, const LogContext &context, std::vector<std::wstring> &notes)
{
    if (notes.empty())
        return;
    std::wstring text;
    for (const std::wstring &note : notes)
        text += (text.empty() ? L"" : L"\r\n") + note;
    // Emptied once joined, so the same notes cannot be logged a second time from this list.
    notes.clear();
    char *utf8 = Utf16ToUtf8Dup(text.c_str());
    runLog.LogMessage(context, utf8 ? utf8 : "");
    delete[] utf8;
}

// The "/report=" file of a run that ran (`ran`), or of one that never started.
void WriteReportFile(TRunSession &window, bool ran, const char *result)
{
    if (window.reportPath.empty())
        return;
    // For a run that ran, EndOfRun has just refreshed the snapshot; for the others it is fetched
    // here, so that the engine's error text reaches the report.
    if (!ran)
        window.engine.GetInfo(&window.progressInfo, false);
    const CopyModeEntry &row = window.SelectedMode();
    std::wstring modeText = LangString(row.stringId, window.uiLang);
    bool filter = window.IsChecked(IDC_FILTER);
    std::wstring include = filter ? window.FieldText(IDC_INCLUDE_COMBO) : L"";
    std::wstring exclude = filter ? window.FieldText(IDC_EXCLUDE_COMBO) : L"";
    const RunOptions &options = window.options;
    RunReportInput input;
    input.modeName = row.modeName;
    input.modeText = modeText.c_str();
    for (int i = 0; i < window.srcList.Count(); i++)
        input.sources.push_back(window.srcList.Get(i));
    if (row.mode != MODE_DELETE && window.dstList.Count())
        input.destination = window.dstList.Get(0);
    input.include = include.c_str();
    input.exclude = exclude.c_str();
    input.listing = window.isListing;
    input.verify = (window.copyInfo.verifyFlags & VERIFY_ON) != 0;
    input.keepLinks = (window.copyInfo.flags & FLAG_LINK_DEST) != 0;
    input.start = window.runStart;
    GetLocalTime(&input.end);
    input.info = ran ? &window.progressInfo : nullptr;
    input.result = result;
    // A wait that was cancelled still has options.success at 1 from StartRun, so `ran` has to be
    // tested too: it reports -1.
    input.exitCode = ran && options.success ? 0 : -1;
    if (window.progressInfo.errBuf) {
        input.errorText = (const wchar_t *)window.progressInfo.errBuf->Base();
        input.errorTextLength = EngineTextLength(*window.progressInfo.errBuf);
    }
    input.runLog = options.errLog ? options.errLogPath : L"";
    // Outside the named mode the path comes from lastFileLogPath, which is handed to CloseFileLog.
    // EndOfRun closes the file log before it writes the report, and that order has to stay.
    if (options.fileLog)
        input.fileLog =
            options.fileLog == FILELOG_NAMED ? options.fileLogPath : options.lastFileLogPath;
    WriteRunReport(window.reportPath.c_str(), input);
}

} // namespace

bool TRunSession::RunEndedWithErrors() const
{
    // Errors and aborts of the pre-search count as much as those of the run itself.
    const RunCounters &pre = progressInfo.preTotal, &cur = progressInfo.total;
    return cur.errFiles || cur.errDirs || cur.userAborts || pre.errFiles || pre.errDirs ||
           pre.userAborts;
}

void TRunSession::BuildCopyInfo(const CopyModeEntry &row, bool listing, bool ctrl, bool shift,
                                bool foreground)
{
    CopyInfo &info = copyInfo;
    // Starting from a blank CopyInfo keeps flags and limits of the previous run out of this one.
    info = CopyInfo{};
    info.errMode = (options.noConfirmStop ? ERRMODE_STOP_ON_ERROR : 0) |
                   (IsChecked(IDC_NONSTOP) ? ERRMODE_NONSTOP : 0);
    info.mode = row.mode;
    info.overWrite = row.overWrite;
    info.lcid = cfg.lcid >= 1 ? GetThreadLocale() : 0;

    const bool deleteMode = row.mode == MODE_DELETE;
    const bool testMode = row.mode == MODE_TEST;
    const bool moveMode = row.mode == MODE_MOVE;
    // The rows are tested independently, and several can apply at once. A test run takes
    // FLAG_FIX_DIFFDRIVE whatever diskMode says, and the pre-search is left out for delete, test
    // and listing runs even when the estimate box is checked.
    const struct {
        bool on;
        uint64_t flag;
    } flagRules[] = {
        {cfg.streamErrLog != 0, FLAG_REPORT_STREAM_ERR},
        {cfg.aclErrLog != 0, FLAG_REPORT_ACL_ERR},
        {options.recreate != 0, FLAG_RECREATE},
        {options.linkDest != 0, FLAG_LINK_DEST},
        {cfg.largeFetch == 0, FLAG_NO_LARGE_FETCH},
        {cfg.isAutoSlowIo != 0, FLAG_AUTOSLOW_IO},
        {cfg.isSameDirRename != 0, FLAG_SAMEDIR_RENAME},
        {cfg.writeShareOpen != 0, FLAG_WRITESHARE_OPEN},
        {cfg.noSacl != 0, FLAG_NO_SACL},
        {cfg.isReadOsBuf != 0, FLAG_READ_OSBUF},
        {listing, FLAG_LISTING},
        {IsChecked(IDC_ACL), FLAG_WITH_ACL},
        {IsChecked(IDC_ALT_STREAM), FLAG_WITH_ALTSTREAM},
        {options.diskMode == 1 && !testMode, FLAG_FIX_SAMEDRIVE},
        {options.diskMode == 2 || testMode, FLAG_FIX_DIFFDRIVE},
        {moveMode && cfg.serialMove, FLAG_SERIAL_MOVE},
        {moveMode && cfg.serialVerifyMove, FLAG_SERIAL_VERIFY_MOVE},
        {!options.reparse && !deleteMode && !moveMode, FLAG_FOLLOW_REPARSE},
        {options.skipEmptyDir && IsChecked(IDC_FILTER), FLAG_SKIP_EMPTYDIR},
        {deleteMode && IsChecked(IDC_WIPE_DELETE), WipeDeleteFlag(cfg.nsaDel != 0)},
        {deleteMode && cfg.delDirWithFilter, FLAG_DELDIR_WITH_FILTER},
        {IsChecked(IDC_ESTIMATE) && !deleteMode && !testMode && !listing, FLAG_PRE_SEARCH},
        {options.fileLog != 0 && !listing, FLAG_FILE_LOG},
    };
    for (const auto &rule : flagRules) {
        if (rule.on)
            info.flags |= rule.flag;
    }
    // The settings' extra bits come after the table and their removals last, so a bit named in
    // both settings ends up cleared, even if a row above set it.
    info.flags |= (uint64_t)cfg.defaultCopyFlags;
    info.flags &= ~(uint64_t)cfg.defaultCopyUnflags;

    if (!deleteMode && !testMode) {
        // The check box decides for real runs. A listing verifies when Ctrl is held with the
        // window in front, whatever the box says.
        bool verify = (IsChecked(IDC_VERIFY) && !listing) || (listing && ctrl && foreground);
        if (verify)
            info.verifyFlags =
                VERIFY_ON | (cfg.verifyRemove ? VERIFY_REMOVE : 0) | DigestBit(cfg.hashMode);
        // This bit can be set without VERIFY_ON, so whether a run verifies must be read from
        // VERIFY_ON and not from verifyFlags being nonzero.
        if (cfg.verifyInfo)
            info.verifyFlags |= VERIFY_INFO;
    }

    info.timeDiffGrace = cfg.timeDiffGrace * 10000;
    // Outside test mode a listing started without Ctrl or Shift gets 0 here, and OnEngineNotice
    // then keeps its text out of the file log.
    info.fileLogFlags = (!listing || ctrl || shift) ? cfg.fileLogFlags : 0;
    if (testMode)
        info.fileLogFlags += 2;
    info.debugFlags = cfg.debugFlags;
    // Widened before the multiplication: 4096 MB make 4294967296 bytes, one more than 32 bits can
    // hold.
    info.bufSize = (uint64_t)FieldNumber(IDC_BUFFER_SIZE) * MIB;
    // A nonzero limit from the options goes before the one in the settings.
    info.maxRunNum = options.forceStartLimit ? options.forceStartLimit : cfg.maxRunNum;
    info.netDrvMode = cfg.netDrvMode;
    info.aclReset = cfg.aclReset;
    info.maxOpenFiles = cfg.maxOpenFiles;
    info.maxOvlNum = cfg.maxOvlNum;
    info.minSectorSize = cfg.minSectorSize;
    info.maxLinkHash = options.linkHashSize;
    info.allowContFsize = cfg.allowContFsize;
    info.maxOvlSize = cfg.maxOvlSize * MIB;
    info.maxAttrSize = cfg.maxAttrSize * MIB;
    info.maxDirSize = cfg.maxDirSize * MIB;
    info.maxMoveSize = cfg.maxMoveSize * MIB;
    info.maxDigestListSize = cfg.maxDigestSize * MIB;
    info.nonBufMinNtfs = cfg.nonBufMinSizeNtfs * KIB;
    info.nonBufMinFat = cfg.nonBufMinSizeFat * KIB;
    info.hNotifyWnd = RunWindowHandle();
    info.uNotifyMsg = WM_TX_ENGINE_NOTICE;
    info.fromDate = info.toDate = 0;
    // These values stand for limits the user left blank; ReadFilterLimits overwrites just the ones
    // that were filled in.
    info.minSize = info.maxSize = -1;
    info.dlsvt = options.dstGrace;
    StrCopyN(info.driveMap, cfg.driveMap, sizeof(info.driveMap));
}

bool TRunSession::ReadFilterLimits(CopyInfo &info)
{
    const struct {
        int control;
        bool isDate;
        bool isUpper;
    } limits[] = {{IDC_FROM_DATE_COMBO, true, false},
                  {IDC_TO_DATE_COMBO, true, true},
                  {IDC_MIN_SIZE_COMBO, false, false},
                  {IDC_MAX_SIZE_COMBO, false, true}};
    for (const auto &limit : limits) {
        std::wstring text = FieldText(limit.control);
        // A blank field is no error and leaves the value that BuildCopyInfo set.
        if (text.empty())
            continue;
        int64_t value = limit.isDate ? ParseFilterDate(text.c_str(), limit.isUpper)
                                     : ParseFilterSize(text.c_str());
        // The parsers report unreadable text as a negative value. Limits stored in earlier rounds
        // stay in info, but StartRun then skips SetupJob, so the engine does not get them.
        if (value < 0) {
            ShowMessage(LangString(limit.isDate ? IDS_BAD_DATE : IDS_BAD_SIZE, uiLang).c_str(),
                        L"Error");
            return false;
        }
        // The two flags pick one of four fields: the maximum size has isDate false and isUpper
        // true, which gives info.maxSize.
        int64_t &field = limit.isDate ? (limit.isUpper ? info.toDate : info.fromDate)
                                      : (limit.isUpper ? info.maxSize : info.minSize);
        field = value;
    }
    return true;
}

bool TRunSession::ConfirmRun(const CopyModeEntry &row, bool listing, bool ctrl, bool foreground,
                             int how)
{
    // A run without a window has nobody to ask, and a listing goes ahead without a question.
    if (options.noUi || listing)
        return true;
    bool deleteMode = row.mode == MODE_DELETE;
    bool ask;
    // The first matching case decides: the general setting or Ctrl asks in any mode, then the
    // shell extension's own setting counts, and without either just deletions ask, unless
    // noConfirmDel is set.
    if (cfg.execConfirm || (ctrl && foreground))
        ask = true;
    else if ((how & RUN_BY_COMMAND_LINE) && options.shellExtMode)
        ask = !cfg.shellExtGroups[options.shellExtMode - 1][deleteMode ? 3 : 2];
    else
        ask = deleteMode && !options.noConfirmDel;
    if (!ask)
        return true;
    // BuildCopyInfo does not fill in sameDirRename. SetupJob gets copyInfo by pointer and runs
    // before this, so the question must stay after it for this title to be chosen.
    UINT titleId = row.mode == MODE_MOVE    ? IDS_MOVING
                   : row.mode == MODE_SYNC  ? IDS_SYNCHRONIZING
                   : copyInfo.sameDirRename ? IDS_SAMEDIR_DUPLICATES
                   : deleteMode             ? IDS_DELETING
                                            : IDS_EXECUTE;
    int answer = Confirm(deleteMode ? CONFIRM_DELETE : CONFIRM_COPY, FieldText(IDC_SOURCE_EDIT),
                         deleteMode ? L"" : FieldText(IDC_DEST_COMBO), LangString(titleId, uiLang),
                         options.shellExtMode != 0);
    // The run is handed over to the elevated start, so for this process it counts as declined and
    // StartRun drops its job.
    if (answer == IDC_ELEVATE) {
        RunElevated(RUNAS_START_RUN);
        return false;
    }
    bool go = answer == IDOK;
    // After a declined copy from the shell extension, a leftover autoClose would make EndOfRun
    // close the window after a later run.
    if (!go && options.shellExtMode && !deleteMode)
        options.autoClose = 0;
    return go;
}

void TRunSession::RecordHistories(const CopyModeEntry &row)
{
    // Test runs are kept out of the histories, and the settings are not saved for them.
    if (row.mode == MODE_TEST)
        return;
    std::wstring sources;
    for (int i = 0; i < srcList.Count(); i++) {
        if (i)
            sources += L"; ";
        sources += srcList.Get(i);
    }
    if (row.mode == MODE_DELETE)
        cfg.AddDelHistory(sources.c_str());
    else
        cfg.AddHistory(sources.c_str(), FieldText(IDC_DEST_COMBO).c_str());
    if (IsChecked(IDC_FILTER))
        cfg.AddFilterHistory(
            FieldText(IDC_INCLUDE_COMBO).c_str(), FieldText(IDC_EXCLUDE_COMBO).c_str(),
            FieldText(IDC_FROM_DATE_COMBO).c_str(), FieldText(IDC_TO_DATE_COMBO).c_str(),
            FieldText(IDC_MIN_SIZE_COMBO).c_str(), FieldText(IDC_MAX_SIZE_COMBO).c_str());
    cfg.Save();
}

LogContext TRunSession::MakeLogContext() const
{
    LogContext context;
    context.runLogPath = options.errLogPath;
    context.utf8 = options.utf8Log != 0;
    context.runStart = runStart;
    // The context holds a pointer into logHeader, so it is made afresh for each log call and must
    // not be kept past logHeader.clear().
    context.logHeader = logHeader.empty() ? nullptr : logHeader.c_str();
    context.fileLogPath = options.fileLogPath;
    context.selectedAction = selectedAction;
    // An index outside the list of actions leaves the title at its default instead of reading past
    // the list.
    if (selectedAction >= 0 && selectedAction < (int)cfg.actions.size())
        context.actionTitle = cfg.actions[selectedAction].title.c_str();
    return context;
}

RunResults TRunSession::MakeRunResults(std::wstring &status, std::wstring &counts) const
{
    // The cast is there because this method is const while FieldText is called on a non-const
    // session.
    auto *self = const_cast<TRunSession *>(this);
    // The caller owns both strings, so the c_str() pointers taken below stay valid after this
    // method returns.
    status = self->FieldText(IDC_STATUS_TEXT);
    counts = self->FieldText(IDC_ERROR_COUNTS);
    RunResults results;
    if (progressInfo.errBuf) {
        results.errorText = (const wchar_t *)progressInfo.errBuf->Base();
        results.errorTextLen = EngineTextLength(*progressInfo.errBuf);
    }
    results.errorPaneUsed = errorPaneUsed;
    results.errFiles = progressInfo.total.errFiles;
    results.errDirs = progressInfo.total.errDirs;
    results.statusText = status.c_str();
    results.errorCountText = counts.c_str();
    return results;
}

bool TRunSession::StartRun(int how)
{
    const CopyModeEntry &row = SelectedMode();
    const bool listing = (how & RUN_LISTING) != 0;
    // Focus and keys are read once, before a message or question can change them, and the same
    // values serve the whole start.
    const bool foreground = WindowInFront();
    const bool ctrl = KeyHeld(VK_CONTROL);
    const bool shift = KeyHeld(VK_SHIFT);
    const bool deleteMode = row.mode == MODE_DELETE;
    // Deletions normally start without waiting for admission; Shift with the window in front makes
    // one queue like the other modes.
    const bool deleteWaits = deleteMode && shift && foreground;
    options.listWithShift = listing && shift;
    isListing = listing;

    BuildCopyInfo(row, listing, ctrl, shift, foreground);
    std::vector<std::wstring> notes;
    notes.swap(cfg.settingNotes); // noted once, at the first run
    // The fallback is taken when the default does fit; if neither can be had, copyInfo keeps the
    // size that was asked for. With 8192 MB refused, the note names 8192 and the run gets 256.
    if (!MainBufferFits(copyInfo.bufSize) && MainBufferFits(DEFAULT_BUFFER_MB * MIB)) {
        wchar_t note[160];
        FormatBoundedW(note, 160,
                       L"A buffer of %llu MB (bufsize) cannot be allocated; %d MB is used.",
                       (unsigned long long)(copyInfo.bufSize / MIB), DEFAULT_BUFFER_MB);
        notes.push_back(note);
        // Set after the note is formatted, since the note quotes the old size.
        copyInfo.bufSize = DEFAULT_BUFFER_MB * MIB;
    }
    // Nobody could ever resume a suspended run that has no window.
    if (options.noUi && options.speedLevel == SPEED_SUSPEND) {
        notes.push_back(L"A run without a window cannot be resumed: it starts at full speed, not "
                        L"suspended (speed_level=0 or /speed=suspend).");
        SetSpeedLevel(SPEED_FULL);
    }
    logHeader.clear();
    estimate = EstimateState{};
    progressInfo = ProgressInfo{};
    userStopped = false;
    options.success = 1;
    // This offset must restart with the run, or AppendNewErrorText would take the first part of
    // the new error text as already shown.
    errorTextShown = 0;
    errorPaneUsed = false;

    std::wstring sourceText = FieldText(IDC_SOURCE_EDIT);
    std::wstring destinationText = FieldText(IDC_DEST_COMBO);
    // No job has been given to the engine yet, so there is nothing to undo on this way out.
    if (sourceText.empty() || (!deleteMode && destinationText.empty()))
        return false;

    SetFieldText(IDC_STATUS_PANE, L"");
    SetFieldText(IDC_STATUS_TEXT, L"");
    SetFieldText(IDC_ERROR_COUNTS, L"");

    srcList.Clear();
    dstList.Clear();
    includeList.Clear();
    excludeList.Clear();
    // The source field holds one path or list per line, while the destination is added as a single
    // path.
    srcList.AddPathList(sourceText.c_str(), L"\r\n");
    if (!deleteMode)
        dstList.AddPath(destinationText.c_str());
    // Turns false just for a bad filter limit. ReadFilterLimits has then shown its own message,
    // which is why the "Error" status below is kept for a refusal by the engine.
    bool prepared = true;
    if (IsChecked(IDC_FILTER)) {
        includeList.AddPathList(FieldText(IDC_INCLUDE_COMBO).c_str(), L";");
        excludeList.AddPathList(FieldText(IDC_EXCLUDE_COMBO).c_str(), L";");
        if (options.extendFilter)
            prepared = ReadFilterLimits(copyInfo);
    }
    bool registered =
        prepared && engine.SetupJob(srcList, dstList, &copyInfo, includeList, excludeList);
    if (prepared && !registered)
        SetFieldText(IDC_STATUS_TEXT, L"Error");
    if (registered) {
        // The question comes when the engine has already taken the job, so a refusal has to end
        // that job again.
        if (!ConfirmRun(row, listing, ctrl, foreground, how)) {
            engine.End();
            return false;
        }
        // Reached after the confirmation, so declined runs leave no history entry.
        RecordHistories(row);
    }
    // A refused job still gets a log header when errors stop the run without a question, so that
    // FinishRunFailure can log the failure with its sources and settings.
    bool headerForFailure = !registered && options.noConfirmStop && !listing;
    if (registered || headerForFailure) {
        std::wstring sources;
        for (int i = 0; i < srcList.Count(); i++) {
            if (i)
                sources += L"; ";
            sources += srcList.Get(i);
        }
        std::wstring include = FieldText(IDC_INCLUDE_COMBO);
        std::wstring exclude = FieldText(IDC_EXCLUDE_COMBO);
        std::wstring modeText = LangString(row.stringId, uiLang);
        std::wstring jobName = FieldText(IDC_JOB_NAME);
        LogHeaderInput input;
        input.sources = sources.c_str();
        input.destination = destinationText.c_str();
        // With the filter box unchecked the fields may still hold text that the run does not use,
        // so the header gets empty strings.
        input.include = IsChecked(IDC_FILTER) ? include.c_str() : L"";
        input.exclude = IsChecked(IDC_FILTER) ? exclude.c_str() : L"";
        input.modeText = modeText.c_str();
        input.mode = row.mode;
        input.flags = copyInfo.flags;
        input.verifyFlags = copyInfo.verifyFlags;
        input.listWithShift = options.listWithShift != 0;
        input.jobName = jobName.c_str();
        logHeader = BuildLogHeader(input);
    }
    // The notes wait until the header is built, because the log context carries it.
    LogNotes(runLog, MakeLogContext(), notes);
    if (!registered) {
        FinishRunFailure(headerForFailure);
        return false;
    }

    SetFieldText(IDC_ERROR_PANE, L"");
    CollapseErrorPane();
    int mode = options.forceStart;
    // The order matters: a deletion that does not queue, or a run already in the running state,
    // skips the registration. A forced start is tested last, so that it still tries to enter the
    // run table before it goes ahead regardless.
    bool startNow = (deleteMode && !deleteWaits) ||
                    engine.Runs().State() == runtable::STATE_RUNNING || TryAdmission(mode) ||
                    options.forceStart == REGISTER_FORCE;
    if (startNow) {
        if (!StartEngine()) {
            // The entry made by TryAdmission must go, or other runs would keep counting one that
            // does not exist.
            engine.Runs().Unregister();
            FinishRunFailure(options.noConfirmStop && !listing);
            return false;
        }
    } else {
        // From here OnProgressTimer repeats TryAdmission at each tick. The method still returns
        // true, as the run is under way although the engine has not started.
        waiting = true;
        tick = 0;
        ShowWaitText();
        StartRunTimer(ADMISSION_TIMER_MS);
        // In the tray the icon shows the wait as well; it sets the window's.
        if (options.trayState & TRAY_ICON_SHOWN)
            TrayIcon(TRAY_MODIFY, ICON_WAITING, L"Tarvonex", false);
        else
            SetWindowIcon(ICON_WAITING);
    }
    // The button that started the run becomes its cancel button; EndOfRun puts both captions back.
    SetFieldText(listing ? IDC_LISTING : IDC_EXECUTE, LangString(IDS_CANCEL_RUN, uiLang).c_str());
    ShowRunLayout(true);
    RunStateChanged();
    return true;
}

void TRunSession::FinishRunFailure(bool headerBuilt)
{
    if (headerBuilt) {
        // Without a header no log block is written, and the snapshot is needed here for the
        // engine's error text.
        engine.GetInfo(&progressInfo, false);
        const wchar_t *text = nullptr;
        size_t length = 0;
        if (progressInfo.errBuf) {
            text = (const wchar_t *)progressInfo.errBuf->Base();
            length = EngineTextLength(*progressInfo.errBuf);
        }
        runLog.LogInitError(MakeLogContext(), text, length, errorPaneUsed);
    }
    WriteReportFile(*this, false, "failed");
    // Cleared last, because the log call above still reads it through its context.
    logHeader.clear();
}

bool TRunSession::TryAdmission(int mode)
{
    // Without a shared table (it could not be mapped) nothing can be waited for.
    if (!engine.Runs().IsOpen())
        return true;
    RunStats stats{};
    // True means admitted. The statistics are not used here; ShowWaitText fetches its own when the
    // answer is no.
    return engine.Runs().Register(engine.DriveMask(), copyInfo.maxRunNum, mode, &stats);
}

void TRunSession::ShowWaitText()
{
    RunStats stats{};
    if (engine.Runs().IsOpen())
        engine.Runs().GetStats(&stats);
    // Below the limit the number of runs cannot be the obstacle, so a shared drive is named. With
    // a limit of 3, one running gives the drive text and three give the limit text.
    UINT id =
        stats.runningCount < (int)copyInfo.maxRunNum ? IDS_SAME_DRIVE_WAIT : IDS_RUN_LIMIT_WAIT;
    SetFieldText(IDC_STATUS_TEXT, LangString(id, uiLang));
}

LRESULT TRunSession::RunState() const
{
    if (waiting)
        return STATE_WAITING;
    return running ? STATE_RUNNING : STATE_IDLE;
}

bool TRunSession::StartEngine()
{
    // Taken before the file log is opened, because MakeLogContext passes this time on.
    GetLocalTime(&runStart);
    if (FileLogDue(options.fileLog, isListing, options.listWithShift)) {
        wchar_t dirName[MAX_PATH], nameFormat[MAX_PATH];
        // If the language has no such text, the built-in directory name and name format are used,
        // so the log can still be given a name.
        if (!LoadLangString(IDS_FILE_LOG_DIR, uiLang, dirName, MAX_PATH))
            WStrCopyN(dirName, DEFAULT_FILELOG_DIR_NAME, MAX_PATH);
        if (!LoadLangString(IDS_FILE_LOG_NAME, uiLang, nameFormat, MAX_PATH))
            WStrCopyN(nameFormat, DEFAULT_FILELOG_NAME_FORMAT, MAX_PATH);
        runLog.OpenFileLog(MakeLogContext(), options.fileLog, options.fileLogPath, cfg.userDir,
                           dirName, nameFormat);
    }
    if (!engine.Start(&progressInfo)) {
        std::wstring status, counts;
        // The file log was opened before the engine's start, so a failed start has to close it.
        // There is no listing buffer to drain, hence the two nulls.
        if (runLog.FileLogOpen())
            runLog.CloseFileLog(MakeRunResults(status, counts), options.fileLog,
                                options.fileLogPath, options.lastFileLogPath, nullptr, nullptr);
        return false;
    }
    // Set after a successful start: EndOfRun reads this flag to choose between ending the engine
    // and just leaving the run table.
    running = true;
    if (options.noUi)
        consoleProgress.Begin();
    KeepAwake(true);
    tick = 0;
    GetCursorPos(&autoSlow.lastCursor);
    StartRunTimer(PROGRESS_TIMER_MS);
    // Applies the chosen speed at once instead of leaving the engine at another one until a timer
    // tick.
    UpdateSpeed(false);
    RunStateChanged();
    return true;
}

void TRunSession::KeepAwake(bool on)
{
    // ES_CONTINUOUS alone withdraws an earlier request. Windows keeps this state per thread, so
    // the calls for on and off must come from the same thread.
    if (on && cfg.preventSleep)
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    else
        SetThreadExecutionState(ES_CONTINUOUS);
}

void TRunSession::OnEngineNotice(WPARAM kind, LPARAM param)
{
    switch (kind) {
    case NOTICE_END:
        EndOfRun();
        break;
    case NOTICE_ERROR_QUESTION:
        AnswerQuestion((ErrorQuestion *)param);
        break;
    case NOTICE_DRAIN_FILELOG: {
        // The engine thread that sent this holds the buffer's lock while it waits.
        engine.GetInfo(&progressInfo, false);
        VBuf *buffer = progressInfo.listBuf;
        if (!buffer || !buffer->Base())
            break;
        if (isListing) {
            // Used() counts bytes, so 200 bytes make 100 units; the length is given because
            // nothing here shows a terminator.
            std::wstring text((const wchar_t *)buffer->Base(), buffer->Used() / sizeof(wchar_t));
            AppendFieldText(IDC_STATUS_PANE, text.c_str());
            if (copyInfo.fileLogFlags)
                runLog.WriteFileLogText(text.data(), text.size());
            // The text has been taken over, so the buffer is emptied and the next notice does not
            // bring it again.
            buffer->SetUsed(0);
        } else {
            // No lock is passed: the waiting sender holds it, and taking it here would leave both
            // threads waiting for each other.
            runLog.FlushFileLog(*buffer, nullptr);
        }
        break;
    }
    }
}

void TRunSession::AnswerQuestion(ErrorQuestion *question)
{
    // The computer may sleep while a question stands open; the request is renewed once it is
    // answered.
    SetThreadExecutionState(ES_CONTINUOUS);
    std::wstring text = question->message ? question->message : L"";
    if (question->path && *question->path)
        text += std::wstring(L" : ") + question->path;
    if (options.noUi) {
        char *utf8 = Utf16ToUtf8Dup(text.c_str());
        runLog.LogMessage(MakeLogContext(), utf8 ? utf8 : "");
        delete[] utf8;
        // Nobody can answer without a window, so the question goes to the log and the run stops.
        question->answer = ANSWER_STOP;
    } else {
        int pressed = ErrorQuestionDialog(text, question->canContinue != 0);
        // Whatever is not one of the two continue buttons counts as stop, including a dialog that
        // was closed.
        question->answer = pressed == IDC_ALWAYS_CONTINUE ? ANSWER_ALWAYS_CONTINUE
                           : pressed == IDOK              ? ANSWER_CONTINUE
                                                          : ANSWER_STOP;
    }
    KeepAwake(true);
}

bool TRunSession::StopRequest(bool fromClose)
{
    // Ticks and engine are halted first, so the run does not move on while the user decides.
    StopRunTimer();
    if (running)
        engine.Suspend();
    bool yes;
    if (options.noUi) {
        runLog.LogMessage(MakeLogContext(), "CancelCopy (aborted by system or etc.)");
        yes = true;
    } else if (waiting) {
        yes = true;
    } else {
        UINT id = isListing                            ? IDS_STOP_LISTING
                  : SelectedMode().mode == MODE_DELETE ? IDS_STOP_DELETING
                                                       : IDS_STOP_COPYING;
        yes = AskUser(LangString(id, uiLang).c_str(), L"Tarvonex", MB_OKCANCEL) == IDOK;
    }
    if (running) {
        // The engine is resumed for either answer: suspended threads could not act on the abort. A
        // running job then finishes through its end notice and not from here.
        engine.Resume();
        if (yes) {
            userStopped = true;
            engine.Aborted(false);
        } else {
            StartRunTimer(PROGRESS_TIMER_MS);
        }
    } else if (waiting) {
        if (yes) {
            waiting = false;
            // No engine was started, so no end notice will come and the end is run directly. With
            // running false, EndOfRun takes its cancelled branch.
            EndOfRun();
        } else {
            StartRunTimer(ADMISSION_TIMER_MS);
        }
    }
    if (fromClose)
        options.autoClose = 1;
    else if (yes)
        options.autoClose = 0;
    return yes;
}

void TRunSession::EndOfRun()
{
    if (cfg.priority <= 0)
        SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    StopRunTimer();
    options.suspended = 0;
    // Remembered because running is cleared further down, while the choices about closing and the
    // post action still depend on it.
    const bool ran = running;
    if (ran) {
        engine.GetInfo(&progressInfo, true);
        // A run that wrote any error text did not succeed, whatever it counted.
        bool wroteErrors = progressInfo.errBuf && EngineTextLength(*progressInfo.errBuf) > 0;
        // Settled before UpdateProgress, which chooses the final icon from options.success.
        options.success = RunEndedWithErrors() || wroteErrors ? 0 : 1;
        UpdateProgress(true);
        // The progress line must be gone before WriteRunLog writes its block to the same console.
        consoleProgress.End();
        std::wstring status, counts;
        // Taken after the final UpdateProgress, because the status and count texts are read back
        // from the window's fields.
        RunResults results = MakeRunResults(status, counts);
        // A windowless run shows its block to the console it was started from.
        if (options.errLog && !isListing)
            runLog.WriteRunLog(MakeLogContext(), results, options.noUi != 0);
        if (runLog.FileLogOpen())
            runLog.CloseFileLog(results, options.fileLog, options.fileLogPath,
                                options.lastFileLogPath, progressInfo.listBuf,
                                progressInfo.listBufLock);
        WriteReportFile(*this, true,
                        userStopped       ? "stopped"
                        : options.success ? "success"
                                          : "errors");
        EnableInput(false);
        // The logs and the report above read the engine's buffers through progressInfo, so End has
        // to come after them.
        engine.End();
        EnableInput(true);
        running = false; // End has given up the run-table entry
    } else {
        // A cancelled wait has no engine to end, but it may still hold an entry in the run table.
        engine.Runs().Unregister();
        WriteReportFile(*this, false, "cancelled");
        SetFieldText(IDC_STATUS_TEXT, L"----  취소 됨.  ----");
        SetWindowIcon(ICON_RUN_FIRST);
        RefreshTitle();
    }
    SetThreadExecutionState(ES_CONTINUOUS);
    logHeader.clear();
    SetFieldText(IDC_EXECUTE, LangString(IDS_EXECUTE, uiLang).c_str());
    SetFieldText(IDC_LISTING, LangString(IDS_LISTING, uiLang).c_str());
    SetFieldText(IDC_DRIVE_TEXT, L"");
    ShowRunLayout(false);
    RunStateChanged();

    const bool clean =
        !progressInfo.total.errFiles && !progressInfo.total.errDirs && !errorPaneUsed;
    // A close that the user asked for while the run went on ends the window
    // now, whatever the run's errors.
    const bool closing =
        closeRequested || options.autoClose == 2 || (options.autoClose == 1 && (!ran || clean));
    if (!isListing) {
        // A stop by the user or a cancelled wait skips the post action.
        if (ran && !userStopped)
            RunPostAction(closing);
        if (closing || options.noUi)
            RequestClose();
        // These two belong to the run that has ended. A listing leaves them in place for the run
        // that may follow it.
        options.autoClose = 0;
        options.shellExtMode = 0;
    }
}

void TRunSession::OnProgressTimer()
{
    uint32_t before = tick++;
    if (waiting) {
        // Each tick asks again, and the wait text is refreshed since the obstacle may have changed
        // from the run limit to a shared drive.
        if (TryAdmission(options.forceStart)) {
            StopRunTimer();
            waiting = false;
            if (!StartEngine()) {
                // StartRun returned long ago, so this path has to undo the run layout and set the
                // failure itself, and a windowless program has to close here.
                engine.Runs().Unregister();
                FinishRunFailure(options.noConfirmStop && !isListing);
                ShowRunLayout(false);
                options.success = 0;
                if (options.noUi)
                    RequestClose();
            }
        } else {
            ShowWaitText();
        }
        return;
    }
    if (!running)
        return;
    // The speed check gets the tick count from before the increment and the progress check the one
    // after it.
    if (SpeedDueOnTick(before))
        UpdateSpeed(true);
    if (ProgressDueOnTick(tick, cfg.infoSpan))
        UpdateProgress(false);
}

int TRunSession::UpdateSpeed(bool fromTimer)
{
    SpeedInput input;
    input.level = options.speedLevel;
    input.suspended = options.suspended != 0;
    input.fromTimer = fromTimer;
    input.engineRunning = running;
    input.prioritySetting = cfg.priority;
    if (input.level == SPEED_AUTO) {
        // Cursor and foreground window are gathered for the automatic level alone; the other
        // levels do not fill them in.
        input.autoSlow.windowInFront = WindowInFront();
        GetCursorPos(&input.autoSlow.cursor);
        input.autoSlow.foreground = GetForegroundWindow();
        input.autoSlow.tick = tick;
        input.autoSlow.restLevel = cfg.waitLv;
    }
    SpeedPlan plan = PlanSpeed(input, autoSlow);
    // The throttle is set on each call, but suspending, resuming and the priority wait for the
    // plan's word. A priority class of 0 leaves the present one alone.
    engine.SetWaitLevel(plan.throttle);
    if (plan.applyRunState) {
        if (plan.priorityClass)
            SetPriorityClass(GetCurrentProcess(), plan.priorityClass);
        if (plan.suspendEngine)
            engine.Suspend();
        else
            engine.Resume();
    }
    return (int)plan.throttle;
}

void TRunSession::TogglePause()
{
    if (!running)
        return;
    // Flipping the flag does not halt the engine; UpdateSpeed turns it into a plan that suspends
    // or resumes.
    options.suspended = !options.suspended;
    ShowPauseImage();
    UpdateSpeed(false);
    RunStateChanged();
}

void TRunSession::AppendNewErrorText()
{
    if (!progressInfo.errBuf || !progressInfo.errBufLock)
        return;
    // Length and text are read under the engine's lock, so the buffer cannot change between the
    // two.
    EnterCriticalSection(progressInfo.errBufLock);
    size_t length = EngineTextLength(*progressInfo.errBuf);
    if (length > errorTextShown && errorTextShown < ERROR_PANE_LIMIT) {
        // Both numbers count UTF-16 units. With 4194000 shown and 4194400 present, 304 are taken;
        // the limit of 4194304 is then reached and later calls add nothing.
        size_t take = std::min(length, ERROR_PANE_LIMIT) - errorTextShown;
        std::wstring text((const wchar_t *)progressInfo.errBuf->Base() + errorTextShown, take);
        errorTextShown += take;
        // The pane opens with the first error text of a run, and errorPaneUsed later tells
        // EndOfRun that the run was not clean.
        if (!errorPaneUsed)
            OpenErrorPane();
        errorPaneUsed = true;
        AppendFieldText(IDC_ERROR_PANE, text.c_str());
    }
    LeaveCriticalSection(progressInfo.errBufLock);
}

void TRunSession::UpdateProgress(bool final)
{
    // In the tray only the tooltip is rebuilt, which needs no path.
    const bool inTray = (options.trayState & TRAY_ICON_SHOWN) != 0;
    // Stays at -1 when no estimate is due, so an old percentage is not left standing.
    percent = -1;
    engine.GetInfo(&progressInfo, final || !inTray || consoleProgress.Active());
    // A snapshot from the run's first millisecond has no elapsed time to divide by.
    progressInfo.tickCount = std::max(progressInfo.tickCount, 1);
    progressInfo.execTickCount = std::max(progressInfo.execTickCount, 1);
    if (progressInfo.listBuf && progressInfo.listBufLock && !isListing &&
        progressInfo.listBuf->Used() > FILELOG_DRAIN_BYTES)
        runLog.FlushFileLog(*progressInfo.listBuf, progressInfo.listBufLock);

    Estimate made{};
    const bool estimated = EstimateDue(copyInfo.flags, progressInfo);
    if (estimated) {
        made = EstimateFinish(estimate, progressInfo, copyInfo.mode == MODE_DELETE);
        percent = made.percent;
    }
    // The final snapshot is kept off the console, where EndOfRun clears the line right afterwards.
    if (!final)
        consoleProgress.Show(progressInfo, copyInfo.mode, estimated ? &made : nullptr);
    RefreshTitle(!final);
    IconInput icon;
    icon.running = !final;
    icon.suspended = options.suspended != 0;
    icon.listing = isListing;
    icon.userStopped = userStopped;
    icon.success = options.success != 0;
    icon.previousIcon = WindowIcon();
    SetWindowIcon(ProgressIcon(icon));

    StatisticsInput input;
    input.info = &progressInfo;
    input.mode = copyInfo.mode;
    input.flags = copyInfo.flags;
    input.verifyFlags = copyInfo.verifyFlags;
    input.final = final;
    input.estimate = estimated ? &made : nullptr;
    if (inTray) {
        trayTip = TrayTipText(input);
        TrayIcon(TRAY_MODIFY, WindowIcon(), trayTip.c_str(),
                 final && (options.notifyFlags & NOTIFY_BALLOON));
        // While the run goes on in the tray the hidden fields are skipped. The final call fills
        // them, as EndOfRun reads the status and counts from there.
        if (!final)
            return;
    }
    SetFieldText(IDC_STATUS_TEXT, StatisticsText(input));
    ShowProgressIndicators(final);
    if (final)
        FlashWhenUnseen();
}

void TRunSession::ShowProgressIndicators(bool final)
{
    const RunCounters &total = progressInfo.total;
    if (!final)
        SetFieldText(IDC_STATUS_PANE, progressInfo.isPreSearch ? L"" : progressInfo.curPath);
    else if (!isListing)
        SetFieldText(IDC_STATUS_PANE, FinishedStatusText(total.errFiles, total.errDirs));
    else
        AppendFieldText(IDC_STATUS_PANE, FinishedStatusText(total.errFiles, total.errDirs).c_str());
    UINT driveId = DriveTextId(progressInfo.isSameDrive != 0, copyInfo.mode);
    SetFieldText(IDC_DRIVE_TEXT, driveId ? LangString(driveId, uiLang) : L"");
    // An "Always Cont." answer to an error question switched the engine to nonstop.
    bool nonstop = (progressInfo.errMode & ERRMODE_NONSTOP) != 0;
    // The box is touched just when it differs, and the next run then starts with the nonstop
    // choice made in the dialog.
    if (nonstop != IsChecked(IDC_NONSTOP))
        SetChecked(IDC_NONSTOP, nonstop);
    AppendNewErrorText();
    SetFieldText(IDC_ERROR_COUNTS, ErrorCountText(total.errFiles, total.errDirs));
}

void TRunSession::FlashWhenUnseen()
{
    // In the tray there is no window button to flash; the balloon from UpdateProgress can announce
    // the end there.
    if ((options.trayState & TRAY_ICON_SHOWN) || !(options.notifyFlags & NOTIFY_FLASH))
        return;
    if (WindowInFront())
        return;
    FLASHWINFO flash = {sizeof(flash), RunWindowHandle(), FLASHW_ALL, 1, 0};
    FlashWindowEx(&flash);
}
