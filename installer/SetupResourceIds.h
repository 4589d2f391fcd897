// Resource ids of the setup program: its dialogs, their controls, the icon and
// the string table shared by the Korean and the English set.
#pragma once

#define IDI_SETUP 104

#define IDD_INSTALL_SHEET 101
#define IDD_SETUP_MAIN 149
#define IDD_LAUNCH 151
#define IDD_UNINSTALL_SHEET 152

#define IDC_SHEET_AREA 1133
#define IDC_LAUNCH_TEXT 1134
#define IDC_TARGET_DIR 1135
#define IDC_BROWSE 1136
#define IDC_DEFAULT_DIR 1138
#define IDC_DESKTOP_LINK 1138
#define IDC_PROGRAM_MENU 1139
#define IDC_INSTALL_MODE 1145
#define IDC_UNINSTALL_MODE 1146
#define IDC_EXTRACT 1156
#define IDC_INSTALLED_DIR 1158
#define IDC_MODE_GROUP 1160
// The two radio buttons the extraction adds to the folder browser.
#define IDC_BROWSE_X86 1161
#define IDC_BROWSE_X64 1162

#define IDS_SETUP_DONE 3
#define IDS_UNINSTALL_DONE 4
#define IDS_UNINSTALL_DONE_REBOOT 5
#define IDS_CANT_CREATE_DIR 6
#define IDS_CANT_COPY_FILE 7
#define IDS_START 8
#define IDS_SETUP_DONE_RELOGON 9
#define IDS_LOW_INTEGRITY 12
#define IDS_EXTRACT_TIP 13
#define IDS_EXTRACT_TITLE 14
#define IDS_HELP_PAGE 15
#define IDS_DOWNLOAD_PAGE 16
#define IDS_SUPPORT_PAGE 17
#define IDS_32BIT_NOTE 18
// Texts of the flow that the program writes in both languages as well.
#define IDS_BROKEN 20
#define IDS_NO_CONTENTS 21
#define IDS_FAILED_ELEVATE 22
#define IDS_PATH_NOT_FOUND 23
#define IDS_RUNAS_FORMAT 24
#define IDS_DIR_NOT_ALLOWED 25
#define IDS_SELECT_INSTALL_DIR 26
#define IDS_INSTALL_CAPTION 27
#define IDS_UNINSTALL_CAPTION 28
#define IDS_NOT_INSTALLED 29
#define IDS_UNRECOGNIZED 30
#define IDS_FOR_X86 31
#define IDS_FOR_X64 32
#define IDS_INSTALLER_CAPTION 33
