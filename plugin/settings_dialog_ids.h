/* The settings dialog's resource and control numbers, shared by settings_dialog.rc and
   settings_dialog.cpp: plain defines, as the resource compiler reads them. */
#ifndef KELVO_PLUGIN_SETTINGS_DIALOG_IDS_H
#define KELVO_PLUGIN_SETTINGS_DIALOG_IDS_H

#define IDD_KELVO_SETTINGS 101
#define IDC_KELVO_REPLAY_GAIN 1001
#define IDC_KELVO_PREAMP 1002
#define IDC_KELVO_CLIP_PREVENTION 1003
#define IDC_KELVO_GAPLESS 1004
#define IDC_KELVO_ENHANCEMENT 1005

#endif
