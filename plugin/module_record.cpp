// The plug-in's module record, its one export and the library entry point.
#include "plugin/playback_state.h"

namespace {

const char kFileExtensions[] = "mp3\0"
                               "Layer 3 MPEG (*.mp3)\0"
                               "kel\0"
                               "Layer 3 MPEG with Kelvo (*.kel)\0";

} // namespace

In_Module gModule = {
    IN_MODULE_VERSION,
    "Dravolt Ardeno Player v. 0.1",
    nullptr,         // hMainWindow
    nullptr,         // hDllInstance
    kFileExtensions, // the literal's own terminating zero ends the list
    1,               // is_seekable
    1,               // UsesOutputPlug
    Config,
    About,
    Init,
    Quit,
    GetFileInfo,
    InfoBox,
    IsOurFile,
    Play,
    Pause,
    UnPause,
    IsPaused,
    Stop,
    GetLength,
    GetOutputTime,
    SetOutputTime,
    SetVolume,
    SetPan,
    nullptr, // SAVSAInit and the other host callbacks up to dsp_dosamples
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    EQSet,
    nullptr, // SetInfo
    nullptr, // outMod
};

KELVO_EXPORT In_Module* __cdecl winampGetInModule2() {
  return &gModule;
}

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
#endif
