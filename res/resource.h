// Identifiers shared by the resource script and the code.
#pragma once

#define IDM_ABOUT 0x0010
#define IDD_ABOUT_DIALOG 100
#define IDS_ABOUT_MENU 101
#define IDD_MAIN_DIALOG 102
#define IDI_MAIN_ICON 128
#define IDC_STARTING_FOLDER 1000
#define IDC_GO 1002
#define IDC_CURRENT_FOLDER 1003
#define IDC_SET_FOLDER 1004
#define IDC_FILE_LIST 1006
#define IDC_FOLDER_COUNT 1007
#define IDC_FILE_COUNT 1008
