// The settings dialog (Windows only: elsewhere there is none, and nothing is shown).
#ifndef KELVO_PLUGIN_SETTINGS_DIALOG_H
#define KELVO_PLUGIN_SETTINGS_DIALOG_H

#include "plugin/platform.h"
#include "plugin/settings.h"

// Shows the dialog of module's resources, modal over parent, filled from *settings. OK puts
// the choice into *settings (clamped) and returns true; Cancel, closing it, or a dialog that
// cannot be shown leave *settings and return false.
bool RunSettingsDialog(HINSTANCE module, HWND parent, PluginSettings* settings);

#endif
