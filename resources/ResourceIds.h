// Ids of the main program's dialogs, controls, menu commands, strings and
// other resources, shared by the resource scripts of both languages and by the
// window code. Plain macros, because the resource compiler reads this file too
// and understands nothing else.
#pragma once

// Addresses chosen for the build; the same in both languages.
#define TX_HOMEPAGE_URL "https://kelmora.example/tarvonex/"
#define TX_SUPPORT_URL "https://kelmora.example/tarvonex/forum/"

// ---- Dialogs -------------------------------------------------------------
#define IDD_MAIN 2331
#define IDD_SETTINGS 2333
// The ten page dialogs run without a gap from 201 to 210, in the same order as their titles from
// IDS_PAGE_TITLE_FIRST on. A page's title is therefore its id - 201 + 301: IDD_PAGE_LOG, 207, has
// string 307. Inserting or renumbering a page without doing the same to the titles shifts the
// names of the pages after it.
#define IDD_PAGE_DEFAULTS 201
#define IDD_PAGE_IO 202
#define IDD_PAGE_DRIVE_GROUP 203
#define IDD_PAGE_PARALLEL 204
#define IDD_PAGE_COPY_OPTIONS 205
#define IDD_PAGE_DELETE_OPTIONS 206
#define IDD_PAGE_LOG 207
#define IDD_PAGE_SHELL_EXT 208
#define IDD_PAGE_TRAY 209
#define IDD_PAGE_MISC 210
#define IDD_MESSAGE 2379
#define IDD_ERROR_QUESTION 2360
#define IDD_CONFIRM_COPY 2361
#define IDD_CONFIRM_DELETE 2373
#define IDD_JOB 2376
#define IDD_ACTION 2380
#define IDD_ABOUT 2370

// ---- Menu and accelerators -----------------------------------------------
#define IDR_MAIN_MENU 9000
#define IDR_MAIN_ACCEL 20000

// ---- Other resources (artwork, animation) --------------------------------
// Window icons 0-6: running animation 0-3, finished 4, waiting 5, errors 6.
#define IDI_RUN_FIRST 400
// The seven icons take 400 to 406: finished is 400 + 4 = 404, waiting 405 and errors 406. A new
// icon state can use 407 to 409 before the run reaches the numbers below.
#define IDI_RUN_COUNT 7
// Windows looks a resource up by type and number together, so a bitmap, a dialog and a string may
// share a number. Within one type and language the numbers must differ.
#define IDB_HISTORY 410
#define IDB_RESUME 411
#define IDB_PAUSE 412
#define IDC_SPLITTER_CURSOR 504
#define IDR_TRAY_ANIMATION 900

// ---- Controls: main window (also reused by the dialogs below) ------------
#define IDC_SOURCE_BUTTON 3003
// Holds one path per line. Control numbers are also used across processes: an elevated copy reads
// this and other fields out of its parent's window by id, so both windows must agree on them.
#define IDC_SOURCE_EDIT 3046
#define IDC_SOURCE_HISTORY 3405
#define IDC_DEST_BUTTON 3004
#define IDC_DEST_COMBO 3007
// The selection is an index into the filtered mode table, not a mode constant. An elevated copy
// asks its parent's combo for the index and applies it to its own table.
#define IDC_MODE_COMBO 3022
#define IDC_BUFFER_LABEL 3076
// Megabytes, as digits; /bufsize= writes its text here unchanged once it has checked that it holds
// nothing but digits.
#define IDC_BUFFER_SIZE 3009
#define IDC_SPEED_SLIDER 3103
#define IDC_SPEED_LABEL 3088
// Checked means carry on after errors, so /error_stop works the other way round: /error_stop=1
// clears the box and /error_stop=0 checks it.
#define IDC_NONSTOP 3012
#define IDC_VERIFY 3079
#define IDC_ESTIMATE 3063
#define IDC_STATUS_TEXT 3017
#define IDC_START_NOW 3074
#define IDC_ACL 3071
#define IDC_ALT_STREAM 3072
#define IDC_WIPE_DELETE 3073
#define IDC_LISTING 3075
#define IDC_PAUSE_LISTING 3099
#define IDC_PAUSE_EXECUTE 3081
// Has the value of IDOK, the command the dialog manager sends for Enter when the dialog has no
// other default button.
#define IDC_EXECUTE 1
#define IDC_ELEVATE 3105
#define IDC_DRIVE_TEXT 3020
#define IDC_JOB_NAME 3085
#define IDC_FILTER 3068
#define IDC_INCLUDE_LABEL 3077
#define IDC_INCLUDE_COMBO 3065
#define IDC_EXCLUDE_LABEL 3078
#define IDC_EXCLUDE_COMBO 3067
#define IDC_FILTER_HELP 3387
#define IDC_FROM_DATE_LABEL 3149
#define IDC_FROM_DATE_COMBO 3154
#define IDC_TO_DATE_LABEL 3150
#define IDC_TO_DATE_COMBO 3151
#define IDC_MIN_SIZE_LABEL 3153
#define IDC_MIN_SIZE_COMBO 3155
#define IDC_MAX_SIZE_LABEL 3156
#define IDC_MAX_SIZE_COMBO 3152
#define IDC_STATUS_PANE 3021
#define IDC_ERROR_LABEL 3031
#define IDC_ERROR_COUNTS 3032
#define IDC_ERROR_PANE 3023

// ---- Controls: settings sheet and its pages ------------------------------
#define IDC_APPLY 9
#define IDC_PAGE_LIST 2263
#define IDC_PAGE_HELP 3026
#define IDC_EXTEND_FILTER 3083
#define IDC_ENGLISH_UI 3055
#define IDC_IO_UNIT 3406
#define IDC_OVERLAP_NUM 3407
#define IDC_MAX_IO_SIZE 3050
#define IDC_MIN_SECTOR_4K 3111
#define IDC_READ_OS_BUFFER 3110
#define IDC_NONBUF_MIN_NTFS 3011
#define IDC_NONBUF_MIN_FAT 3015
#define IDC_LARGE_FETCH 3112
#define IDC_DRIVE_MAP 3158
#define IDC_NET_DRIVE_MODE 3385
#define IDC_MAX_RUNS 3383
#define IDC_FORCE_START 3093
#define IDC_SKIP_EMPTY_DIR 3092
#define IDC_SAMEDIR_RENAME 3064
#define IDC_COPY_REPARSE 3104
#define IDC_MOVE_ATTR 3080
#define IDC_SERIAL_MOVE 3100
#define IDC_SERIAL_VERIFY_MOVE 3106
#define IDC_TIME_TOLERANCE 3390
#define IDC_DST_MODE 3401
#define IDC_HASH_MODE 3400
#define IDC_VERIFY_REMOVE 3096
#define IDC_DELDIR_WITH_FILTER 3084
#define IDC_NSA_DELETE 3095
#define IDC_MAX_HISTORY 3010
#define IDC_ERROR_LOG 3008
#define IDC_UTF8_LOG 3019
#define IDC_FILE_LOG 3014
#define IDC_FILE_LOG_DATE 3016
#define IDC_FILE_LOG_SIZE 3018
#define IDC_ACL_ERROR_LOG 2265
#define IDC_STREAM_ERROR_LOG 2264
#define IDC_SHELL_COPY 3059
#define IDC_SHELL_DELETE 3060
#define IDC_SHELL_PASTE 3066
#define IDC_SHELL_SUBMENU 3061
#define IDC_SHELL_RIGHT_GROUP 3415
#define IDC_SHELL_DD_COPY 3041
#define IDC_SHELL_DD_MOVE 3042
#define IDC_SHELL_DD_SUBMENU 3062
#define IDC_SHELL_DD_GROUP 3416
#define IDC_SHELL_AUTO_CLOSE 3045
#define IDC_SHELL_IN_TRAY 3047
#define IDC_SHELL_NO_CONFIRM_DELETE 3116
#define IDC_SHELL_MENU_ICONS 3098
#define IDC_SHELL_NO_CONFIRM_COPY 3118
#define IDC_SHELL_ENABLE 3417
#define IDC_SHELL_ALL_USERS 3413
#define IDC_SHELL_CURRENT_USER 3412
#define IDC_SHELL_NOT_LOADED 3414
#define IDC_TASKBAR_MODE 2266
#define IDC_TRAY_PLAY 3410
// The control on the "At minimized" page that plays the animation.
#define IDC_TRAY_ANIMATION 3411
#define IDC_UPDATE_CHECK 3051
#define IDC_EXEC_CONFIRM 3049
#define IDC_DIR_SELECT 3054
#define IDC_INFO_SPAN_250 2267
#define IDC_INFO_SPAN_500 2268
#define IDC_INFO_SPAN_1000 2269
#define IDC_FINISH_BALLOON 2271
#define IDC_PREVENT_SLEEP 2272
#define IDC_TEST_MODE 3402

// ---- Controls: job, post-process, confirmation and about dialogs ---------
#define IDC_MESSAGE_TEXT 3029
// Has the value of IDIGNORE, one of the standard button results, so a dialog that uses it cannot
// have a separate Ignore button.
#define IDC_ALWAYS_CONTINUE 5
#define IDC_DEST_EDIT 3048
#define IDC_DEST_LABEL 3157
#define IDC_CONFIRM_HELP 3069
#define IDC_NAME_COMBO 3123
#define IDC_JOB_DELETE 3087
#define IDC_TASK_SCHEDULER 3391
#define IDC_ACTION_REGISTER 3132
#define IDC_ACTION_DELETE 3124
#define IDC_SOUND_BROWSE 3126
#define IDC_SOUND_FILE 3125
#define IDC_SOUND_ON_ERROR 3135
#define IDC_SOUND_PLAY 3144
#define IDC_COMMAND_BROWSE 3128
#define IDC_COMMAND_TEXT 3127
#define IDC_COMMAND_WHEN 3382
#define IDC_COMMAND_WAIT 3137
#define IDC_POWER_STANDBY 3142
#define IDC_POWER_HIBERNATE 3143
#define IDC_POWER_SHUTDOWN 3129
#define IDC_POWER_GRACE 3130
#define IDC_POWER_FORCE 3141
#define IDC_POWER_SKIP_ON_ERROR 3134
#define IDC_HOMEPAGE_BUTTON 3034
#define IDC_ABOUT_TEXT 3094
#define IDC_ABOUT_CREDIT 3097

// ---- Menu commands --------------------------------------------------------
#define IDM_OPEN_LOG 30027
#define IDM_OPEN_LAST_FILE_LOG 30031
#define IDM_OPEN_SETTINGS_DIR 30009
#define IDM_SAVE_INIT_POS 30023
#define IDM_SAVE_INIT_SIZE 30024
#define IDM_TOP_MOST 30041
#define IDM_CLOSE 30003
#define IDM_JOB_DIALOG 30013
// Saved jobs and post-process actions are appended at run time from these.
#define IDM_JOB_FIRST 5000
// Jobs count up from 5000 and actions from 7000, which leaves room for 2000 jobs: the job at index
// 2000 would get 5000 + 2000 = 7000, the first action's number. Fixed commands have to stay clear
// of both ranges.
#define IDM_ACTION_FIRST 7000
#define IDM_SETTINGS 30004
#define IDM_CHANGE_FONT 30032
#define IDM_RESET_FONT 30033
// The three drive entries follow the values of the diskMode option, auto 0, same 1 and diff 2, so
// 30016 + diskMode gives the matching entry.
#define IDM_DRIVE_AUTO 30016
#define IDM_DRIVE_SAME 30017
#define IDM_DRIVE_DIFF 30018
#define IDM_ACTION_DIALOG 30026
#define IDM_EXTEND_FILTER 30028
#define IDM_SWAP 30022
#define IDM_HELP 30006
#define IDM_CHECK_UPDATE 30044
#define IDM_SUPPORT_FORUM 30011
#define IDM_LATEST_VERSION 30010
#define IDM_ABOUT 30007
#define IDM_ELEVATE 30021
// Keyboard-only commands of the accelerator table.
#define IDM_CYCLE_DRIVE_MODE 30014
#define IDM_SWAP_KEY 30029

// ---- Strings ---------------------------------------------------------------
#define IDS_SELECT_SOURCE_TITLE 3
#define IDS_SELECT_DEST_TITLE 4
#define IDS_SAME_HDD_MODE 5
#define IDS_DIFF_HDD_MODE 6
#define IDS_FIX_SAME_HDD 7
#define IDS_FIX_DIFF_HDD 8
// Display texts of the copy-mode rows.
#define IDS_MODE_NOEXIST_ONLY 20
#define IDS_MODE_DIFF 21
#define IDS_MODE_UPDATE 22
#define IDS_MODE_FORCE_COPY 23
#define IDS_MODE_SYNC 25
// This row and IDS_MODE_MOVE share the command name "move". FilterModeTable lets one of the two
// through, so a mode table never offers both.
#define IDS_MODE_MOVE_ATTR 29
#define IDS_MODE_MOVE 31
#define IDS_MODE_DELETE 32
// Lies apart from the other modes, whose numbers have gaps as well. A mode's text therefore has to
// be reached through its row in copyModeTable, not by counting up from the first id.
#define IDS_MODE_TEST 46
#define IDS_EXECUTE 40
#define IDS_CANCEL_RUN 41
#define IDS_DEST_SLASH_NOTE 42
#define IDS_TO_SELECT_FILES 44
#define IDS_TO_SELECT_DIR 45
#define IDS_SAME_SOURCE_DEST 47
#define IDS_MOVE_INTO_CHILD 48
#define IDS_MOVING 49
// Also filled into the message that /updated shows, where it is read into a buffer of 512
// characters.
#define IDS_HOMEPAGE_URL 53
#define IDS_SUPPORT_URL 54
#define IDS_HELP_FILE 55
#define IDS_EXCEPTION_MESSAGE 56
#define IDS_SYNCHRONIZING 57
#define IDS_RESUME 58
#define IDS_PAUSE 59
#define IDS_DRIVE_RELATIVE 60
#define IDS_CANNOT_CONTINUE 61
#define IDS_FORCE_TERMINATE 62
#define IDS_STOP_COPYING 63
#define IDS_STOP_DELETING 64
#define IDS_DELETING 65
#define IDS_SAMEDIR_DUPLICATES 66
#define IDS_STOP_LISTING 68
#define IDS_DELETE_JOB 69
// The /job= option shows this text followed by a colon and the name asked for, so it should not
// end in punctuation of its own. It is read into a buffer of 256 characters.
#define IDS_JOB_NOT_FOUND 70
#define IDS_LISTING 71
#define IDS_ELEVATE 78
#define IDS_SHUTTING_DOWN 79
#define IDS_ENTERING_HIBERNATION 80
#define IDS_ENTERING_STANDBY 81
#define IDS_WAITING_OTHER_RUN 82
#define IDS_AUTO_EXECUTE_IN 83
#define IDS_BAD_DATE 87
#define IDS_BAD_SIZE 88
#define IDS_RUN_LIMIT_WAIT 89
#define IDS_SAME_DRIVE_WAIT 90
#define IDS_NET_BY_SHARE 97
#define IDS_NET_BY_SERVER 98
#define IDS_NET_ALL 99
// Context menu of the multi-line fields.
#define IDS_EDIT_UNDO 100
#define IDS_EDIT_CUT 101
#define IDS_EDIT_COPY 102
#define IDS_EDIT_PASTE 103
#define IDS_EDIT_DELETE 104
#define IDS_EDIT_SELECT_ALL 105
#define IDS_WHEN_ALWAYS 120
#define IDS_WHEN_NO_ERROR 121
#define IDS_WHEN_ERROR 122
// Default face and size (tenths of a point) of the status text: 96 dpi, other.
#define IDS_FONT_FACE_96DPI 130
// In tenths of a point, 90 stands for 9 points and 105 for 10.5.
#define IDS_FONT_SIZE_96DPI 131
#define IDS_FONT_FACE_OTHER 132
#define IDS_FONT_SIZE_OTHER 133
#define IDS_DELETE_ACTION 140
#define IDS_POST_PROCESS_MENU 141
// Titles of the four built-in post-process actions.
#define IDS_ACTION_NORMAL 142
#define IDS_ACTION_STANDBY 143
#define IDS_ACTION_HIBERNATE 144
#define IDS_ACTION_SHUTDOWN 145
#define IDS_VALUE_TOO_SMALL 150
#define IDS_VALUE_TOO_BIG 151
#define IDS_BUFFER_TOO_SMALL 152
#define IDS_IO_SIZE_TOO_BIG 153
#define IDS_BAD_DRIVE_GROUP 155
// Daylight-saving grace modes 0-2.
#define IDS_DST_NEVER 160
// The number is 160 plus the grace mode: /dlsvt=none, auto and always store 0, 1 and 2, which lead
// to 160, 161 and 162.
#define IDS_DST_WITH_FAT 161
#define IDS_DST_ALWAYS 162
#define IDS_SPEED_TIP 163
#define IDS_LISTING_TIP 164
#define IDS_LISTING_VERIFY_TIP 165
#define IDS_UPDATE_ASK 167
#define IDS_UPDATE_BUSY 168
#define IDS_UPDATE_NOT_NEEDED 169
#define IDS_SELECT_BUTTON 170
#define IDS_BUFFER_TIP 171
// Titles of the settings pages 201-210, in page order.
#define IDS_PAGE_TITLE_FIRST 301
// Ten titles take 301 to 310, so the last page, 210, ends on 310. The count has to change together
// with the IDD_PAGE_ dialogs.
#define IDS_PAGE_TITLE_COUNT 10

// Strings kept only in the Korean set; they are found there under English too.
#define IDS_STATUS_DONE 1104
// Adding an English text under one of these numbers changes what the English interface shows,
// because the chosen language is tried before the Korean set.
#define IDS_STATUS_CANCELLED 1134
#define IDS_STATUS_INIT_ERROR 1138
#define IDS_STATUS_WAIT_COMMAND 1146
#define IDS_FILE_LOG_NAME 1159
#define IDS_FILE_LOG_DIR 1160
#define IDS_SPEED_FULL 1201
#define IDS_SPEED_AUTO_SLOW 1202
#define IDS_SPEED_SUSPENDED 1203
#define IDS_SPEED_PERCENT 1204
