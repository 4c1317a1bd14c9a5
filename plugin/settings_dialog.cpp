// The settings dialog: its controls filled from the settings and read back on OK. The
// dialog's layout is settings_dialog.rc.
#include "plugin/settings_dialog.h"

#ifdef _WIN32

#include "plugin/settings_dialog_ids.h"

namespace {

// In the order of the modes, STREAM_REPLAY_GAIN_OFF first: the list index is the mode.
const char* const kModeLabels[] = {"Off", "Track gain", "Album gain"};
// Must equal the number of entries in kModeLabels; Take checks the list index against it.
constexpr int kModeCount = 3;
const char kCaption[] = "Ardeno Plugin Settings";

void Check(HWND dialog, int control, int32_t on) {
  CheckDlgButton(dialog, control, on ? BST_CHECKED : BST_UNCHECKED);
}

int32_t Checked(HWND dialog, int control) {
  return IsDlgButtonChecked(dialog, control) == BST_CHECKED ? 1 : 0;
}

// The labels go in before the selection, since CB_SETCURSEL picks an existing entry by index. The
// mode must already be in range, which RunSettingsDialog ensures by clamping.
void Fill(HWND dialog, const PluginSettings& settings) {
  for (const char* label : kModeLabels) {
    SendDlgItemMessageA(dialog, IDC_KELVO_REPLAY_GAIN, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(label));
  }
  SendDlgItemMessageA(dialog, IDC_KELVO_REPLAY_GAIN, CB_SETCURSEL,
                      static_cast<WPARAM>(settings.replayGainMode), 0);
  char preamp[16];
  FormatPreamp(settings.preampTenthsDb, preamp, sizeof preamp);
  // Limits typing to 15 characters, which fits the 32-byte buffer in Take.
  SendDlgItemMessageA(dialog, IDC_KELVO_PREAMP, EM_LIMITTEXT, sizeof preamp - 1, 0);
  SetDlgItemTextA(dialog, IDC_KELVO_PREAMP, preamp);
  Check(dialog, IDC_KELVO_CLIP_PREVENTION, settings.clipPrevention);
  Check(dialog, IDC_KELVO_GAPLESS, settings.gapless);
  Check(dialog, IDC_KELVO_ENHANCEMENT, settings.enhancement);
}

// False, leaving *settings, when the preamplifier's text is not a number.
bool Take(HWND dialog, PluginSettings* settings) {
  char text[32];
  GetDlgItemTextA(dialog, IDC_KELVO_PREAMP, text, sizeof text);
  // Changes gather in a copy, so a refused text leaves the caller's record whole.
  PluginSettings chosen = *settings;
  // Only unreadable text is refused. A number out of range passes and is clamped below: "20" is
  // read as 200 and becomes 150.
  if (!ParsePreamp(text, &chosen.preampTenthsDb)) return false;
  const LRESULT mode = SendDlgItemMessageA(dialog, IDC_KELVO_REPLAY_GAIN, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives CB_ERR, a negative value, when nothing is selected; the previous mode then
  // stays.
  if (mode >= 0 && mode < kModeCount) chosen.replayGainMode = static_cast<int32_t>(mode);
  chosen.clipPrevention = Checked(dialog, IDC_KELVO_CLIP_PREVENTION);
  chosen.gapless = Checked(dialog, IDC_KELVO_GAPLESS);
  chosen.enhancement = Checked(dialog, IDC_KELVO_ENHANCEMENT);
  *settings = SettingsClamped(chosen);
  return true;
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // lParam is the record RunSettingsDialog passed to DialogBoxParamA. It is kept with the window
    // because later messages do not carry it, and stored before Fill, whose calls can send
    // WM_COMMAND back here.
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    Fill(dialog, *reinterpret_cast<const PluginSettings*>(lParam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  auto* settings = reinterpret_cast<PluginSettings*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (LOWORD(wParam)) {
  case IDOK:
    if (settings == nullptr || !Take(dialog, settings)) {
      MessageBoxA(dialog, "The preamplifier is a number of decibels from -15 to 15, as -4.5.",
                  kCaption, MB_ICONERROR);
      SetFocus(GetDlgItem(dialog, IDC_KELVO_PREAMP));
      // Returning without EndDialog keeps the dialog open, with the focus on the field to correct.
      return TRUE;
    }
    EndDialog(dialog, IDOK);
    return TRUE;
  // Escape and the close box arrive as IDCANCEL too, so they end the dialog the same way as the
  // button.
  case IDCANCEL:
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  default:
    return FALSE;
  }
}

} // namespace

bool RunSettingsDialog(HINSTANCE module, HWND parent, PluginSettings* settings) {
  if (module == nullptr || settings == nullptr) return false;
  // The dialog edits a copy: Cancel leaves the settings as they were.
  PluginSettings edited = SettingsClamped(*settings);
  // Returns only after EndDialog, so the pointer to the local record stays valid for the dialog's
  // whole life.
  const INT_PTR result = DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_KELVO_SETTINGS), parent,
                                         SettingsDialogProc, reinterpret_cast<LPARAM>(&edited));
  // A dialog that could not be created returns 0 or -1, neither of which is IDOK, so it is treated
  // like Cancel.
  if (result != IDOK) return false;
  *settings = edited;
  return true;
}

#else

// Gives the same answer as Cancel, so callers need no platform check of their own.
bool RunSettingsDialog(HINSTANCE, HWND, PluginSettings*) {
  return false;
}

#endif
