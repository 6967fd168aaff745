/* Ids shared by the resource script and the code: the menu commands and the
   settings dialogs' edit fields. Plain #defines, so that the resource
   compiler reads this file as well as the C++ compilers; nothing else here. */
#pragma once

/* Main menu, settings */
#define IDM_SERIAL_DIALOG 105
#define IDM_TCP_SOURCE_DIALOG 106
#define IDM_SERVER_DIALOG 107
#define IDM_UPSTREAM_DIALOG 109
#define IDM_POINT_DIALOG 110
#define IDM_NAME_DIALOG 111
#define IDM_BINARY_MODE 113
#define IDM_COMPRESS 114
#define IDM_PERIOD_DIALOG 115
#define IDM_THRESHOLD_DIALOG 116
#define IDM_FREQUENCY_DIALOG 117
#define IDM_RELATIVE_TIME 118
/* Main menu, recording and playback */
#define IDM_RECORD 201
#define IDM_PLAYBACK 202
/* Main menu, the statistics window */
#define IDM_STATS 203
/* Main menu, help */
#define IDM_HELP 301
#define IDM_ABOUT 302
/* Tray menu */
#define IDM_EXIT 101

/* The settings dialogs' edit fields, first and second */
#define IDC_FIELD_FIRST 1000
#define IDC_FIELD_SECOND 1001
/* The dialogs' buttons carry the system's ids: IDOK and IDCANCEL */
#define IDC_BUTTON_OK 1
#define IDC_BUTTON_CANCEL 2
