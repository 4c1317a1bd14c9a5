// The settings dialog as a real window, for Windows (run under Wine by
// scripts/config_dialog_test.sh): a host window that answers the ini-path request, the module
// loaded from its DLL, and its Config dialog driven from a second thread by messages, as a
// user's clicks would. Checks that OK writes the choice into the host's ini file and that the
// next file plays with it (enhancement off: the Kelvo stream opens at its base's rate), that
// the dialog shows what was saved and Cancel changes nothing, that a preamplifier that is no
// number keeps the dialog open, and that a new Init reads the file again. Keeps a screenshot
// of the dialog as a 24-bit BMP.
//
// Usage: config_dialog_check in_kelvo.dll WORK_FOLDER STREAM.kel SCREENSHOT.bmp
// Exit 0 when every check holds, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/host_interface.h"
#include "plugin/settings_dialog_ids.h"

namespace {

int gFailures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what);
  std::fflush(stdout);
  if (!ok) ++gFailures;
}

std::string gIniPath;
DWORD gMainThread = 0;
volatile LONG gEndMessages = 0;

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER && lParam == 334) return reinterpret_cast<LRESULT>(gIniPath.c_str());
  if (message == WM_WA_MPEG_EOF) {
    InterlockedIncrement(&gEndMessages);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// ---- The host's output and callbacks: they take everything at once --------------------------

volatile LONG gOpenRate = 0;
volatile LONG gBytesWritten = 0;

int __cdecl OutOpen(int rate, int, int, int, int) {
  InterlockedExchange(&gOpenRate, rate);
  return 0;
}
void __cdecl OutVoid() {}
void __cdecl OutWindow(HWND) {}
void __cdecl OutInt(int) {}
int __cdecl OutWrite(char*, int bytes) {
  InterlockedExchangeAdd(&gBytesWritten, bytes);
  return 0;
}
int __cdecl OutRoom() {
  return 1 << 20;
}
int __cdecl OutZero() {
  return 0;
}
int __cdecl OutPause(int) {
  return 0;
}

Out_Module gOut = {0x10,      const_cast<char*>("check output"),
                   0,         nullptr,
                   nullptr,   OutWindow,
                   OutWindow, OutVoid,
                   OutVoid,   OutOpen,
                   OutVoid,   OutWrite,
                   OutRoom,   OutZero,
                   OutPause,  OutInt,
                   OutInt,    OutInt,
                   OutZero,   OutZero};

void __cdecl SaVsaInit(int, int) {}
void __cdecl SaVsaDeInit() {}
void __cdecl AddPcm(void*, int, int, int) {}
int __cdecl SaGetMode() {
  return 0;
}
int __cdecl SaAdd(void*, int, int) {
  return 0;
}
int __cdecl VsaGetMode(int*, int*) {
  return 0;
}
int __cdecl VsaAdd(void*, int) {
  return 0;
}
void __cdecl VsaSetInfo(int, int) {}
int __cdecl DspIsActive() {
  return 0;
}
int __cdecl DspDoSamples(short*, int frames, int, int, int) {
  return frames;
}
void __cdecl SetInfo(int, int, int, int) {}

void Connect(In_Module* module, HWND window, HMODULE library) {
  module->hMainWindow = window;
  module->hDllInstance = library;
  module->SAVSAInit = SaVsaInit;
  module->SAVSADeInit = SaVsaDeInit;
  module->SAAddPCMData = AddPcm;
  module->SAGetMode = SaGetMode;
  module->SAAdd = SaAdd;
  module->VSAAddPCMData = AddPcm;
  module->VSAGetMode = VsaGetMode;
  module->VSAAdd = VsaAdd;
  module->VSASetInfo = VsaSetInfo;
  module->dsp_isactive = DspIsActive;
  module->dsp_dosamples = DspDoSamples;
  module->SetInfo = SetInfo;
  module->outMod = &gOut;
  gOut.hMainWindow = window;
}

// Plays the file to its end-of-stream message; the rate the output was opened at, 0 when it
// did not play or never ended (within a minute).
int PlayToTheEnd(In_Module* module, const char* path) {
  InterlockedExchange(&gOpenRate, 0);
  InterlockedExchange(&gBytesWritten, 0);
  InterlockedExchange(&gEndMessages, 0);
  std::string name = path;
  if (module->Play(&name[0]) != 0) return 0;
  const DWORD start = GetTickCount();
  while (gEndMessages == 0 && GetTickCount() - start < 60000) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    Sleep(5);
  }
  module->Stop();
  return gEndMessages != 0 && gBytesWritten > 0 ? static_cast<int>(gOpenRate) : 0;
}

std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// ---- The user: a second thread that finds the dialog and works its controls ---------------

struct Search {
  HWND besides;
  HWND found;
};

BOOL CALLBACK TakeDialog(HWND window, LPARAM argument) {
  auto* search = reinterpret_cast<Search*>(argument);
  char name[16];
  if (window != search->besides && IsWindowVisible(window) &&
      GetClassNameA(window, name, sizeof name) > 0 && std::strcmp(name, "#32770") == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A visible dialog box of the main thread other than `besides` (a message box over the
// dialog is one too); null after ten seconds.
HWND FindDialog(HWND besides = nullptr) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Search search = {besides, nullptr};
    EnumThreadWindows(gMainThread, TakeDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    Sleep(10);
  }
  return nullptr;
}

struct Controls {
  int mode;
  const char* preamp;
  bool clip, gapless, enhancement;
};

void SetControls(HWND dialog, const Controls& c) {
  SendDlgItemMessageA(dialog, IDC_KELVO_REPLAY_GAIN, CB_SETCURSEL, c.mode, 0);
  SendDlgItemMessageA(dialog, IDC_KELVO_PREAMP, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.preamp));
  const struct {
    int id;
    bool on;
  } boxes[] = {{IDC_KELVO_CLIP_PREVENTION, c.clip},
               {IDC_KELVO_GAPLESS, c.gapless},
               {IDC_KELVO_ENHANCEMENT, c.enhancement}};
  for (const auto& box : boxes)
    SendDlgItemMessageA(dialog, box.id, BM_SETCHECK, box.on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool ShowsControls(HWND dialog, const Controls& c) {
  char text[32] = {};
  SendDlgItemMessageA(dialog, IDC_KELVO_PREAMP, WM_GETTEXT, sizeof text,
                      reinterpret_cast<LPARAM>(text));
  auto checked = [&](int id) {
    return SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
  };
  return SendDlgItemMessageA(dialog, IDC_KELVO_REPLAY_GAIN, CB_GETCURSEL, 0, 0) == c.mode &&
         std::strcmp(text, c.preamp) == 0 && checked(IDC_KELVO_CLIP_PREVENTION) == c.clip &&
         checked(IDC_KELVO_GAPLESS) == c.gapless && checked(IDC_KELVO_ENHANCEMENT) == c.enhancement;
}

void Press(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Whether the bottom-up 24-bit image holds at least `least` colours: a drawn dialog has its
// face, text, the white of its fields and their edges; a blank one two at most.
bool ManyColours(const unsigned char* pixels, int width, int height, int stride, int least) {
  unsigned long seen[8] = {};
  int count = 0;
  for (int y = 0; y < height && count < least; ++y) {
    for (int x = 0; x < width && count < least; ++x) {
      const unsigned char* p = pixels + y * stride + 3 * x;
      const unsigned long colour = p[0] | p[1] << 8 | static_cast<unsigned long>(p[2]) << 16;
      bool known = false;
      for (int i = 0; i < count; ++i)
        known = known || seen[i] == colour;
      if (!known) seen[count++] = colour;
    }
  }
  return count >= least;
}

// The window as the screen shows it, as a bottom-up 24-bit BMP; what it draws of itself when
// the screen's copy is blank. False when neither shows a drawn dialog.
bool Screenshot(HWND window, const char* path) {
  SetForegroundWindow(window);
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(500);
  RECT r;
  if (!GetWindowRect(window, &r)) return false;
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return false;
  const int stride = (width * 3 + 3) & ~3;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    const auto* pixels = static_cast<const unsigned char*>(bits);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    bool drawn = ManyColours(pixels, width, height, stride, 4);
    if (!drawn) {
      PrintWindow(window, memory, 0);
      GdiFlush();
      drawn = ManyColours(pixels, width, height, stride, 4);
    }
    if (drawn) {
      BITMAPFILEHEADER file = {};
      file.bfType = 0x4D42; // "BM"
      file.bfOffBits = sizeof file + sizeof info.bmiHeader;
      file.bfSize = file.bfOffBits + static_cast<DWORD>(stride) * height;
      if (FILE* f = std::fopen(path, "wb")) {
        ok = std::fwrite(&file, sizeof file, 1, f) == 1 &&
             std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, static_cast<size_t>(stride) * height, 1, f) == 1;
        ok = std::fclose(f) == 0 && ok;
      }
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// What the user thread does in one opening of the dialog.
struct Visit {
  const Controls* expectShown; // checked first when not null
  const Controls* set;         // then set when not null
  const char* screenshot;      // then taken when not null
  bool badPreampFirst;         // OK with a preamplifier that is no number: the dialog stays
  int press;                   // IDOK or IDCANCEL
  // Results.
  bool found = false;
  bool shown = false;
  bool pictured = false;
  bool refused = false;
};

DWORD WINAPI User(LPVOID argument) {
  Visit* v = static_cast<Visit*>(argument);
  HWND dialog = FindDialog();
  if (dialog == nullptr) return 0;
  v->found = true;
  if (v->expectShown != nullptr) v->shown = ShowsControls(dialog, *v->expectShown);
  if (v->set != nullptr) SetControls(dialog, *v->set);
  if (v->screenshot != nullptr) v->pictured = Screenshot(dialog, v->screenshot);
  if (v->badPreampFirst) {
    char good[32] = {};
    SendDlgItemMessageA(dialog, IDC_KELVO_PREAMP, WM_GETTEXT, sizeof good,
                        reinterpret_cast<LPARAM>(good));
    SendDlgItemMessageA(dialog, IDC_KELVO_PREAMP, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("loud"));
    Press(dialog, IDOK);
    HWND box = FindDialog(dialog);
    v->refused = box != nullptr && IsWindow(dialog);
    if (box != nullptr) PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    for (int n = 0; n < 500 && box != nullptr && IsWindow(box); ++n)
      Sleep(10);
    SendDlgItemMessageA(dialog, IDC_KELVO_PREAMP, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(good));
  }
  Press(dialog, v->press);
  return 0;
}

// Config over the host window, with the user thread doing its visit.
void RunConfig(In_Module* module, HWND window, Visit* visit) {
  HANDLE user = CreateThread(nullptr, 0, User, visit, 0, nullptr);
  module->Config(window);
  WaitForSingleObject(user, INFINITE);
  CloseHandle(user);
}

In_Module* Load(const char* dllPath, HWND window, HMODULE* library) {
  *library = LoadLibraryA(dllPath);
  if (*library == nullptr) return nullptr;
  auto get = reinterpret_cast<GetInModuleFunction>(
      reinterpret_cast<void*>(GetProcAddress(*library, "winampGetInModule2")));
  In_Module* module = get != nullptr ? get() : nullptr;
  if (module == nullptr) return nullptr;
  Connect(module, window, *library);
  module->Init();
  return module;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: config_dialog_check in_kelvo.dll WORK_FOLDER STREAM.kel "
                         "SCREENSHOT.bmp\n");
    return 2;
  }
  const char* dllPath = argv[1];
  gIniPath = std::string(argv[2]) + "\\winamp.ini";
  const char* kel = argv[3];
  const char* screenshot = argv[4];
  gMainThread = GetCurrentThreadId();

  // The host's own file, which must keep its section.
  const char kHostText[] = "[Winamp]\r\nskin=Base\r\n";
  if (FILE* f = std::fopen(gIniPath.c_str(), "wb")) {
    std::fwrite(kHostText, 1, sizeof kHostText - 1, f);
    std::fclose(f);
  }

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = HostWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "ConfigDialogCheckHost";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0,
                                320, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
  HMODULE library = nullptr;
  In_Module* module = window != nullptr ? Load(dllPath, window, &library) : nullptr;
  Check(module != nullptr, "the host window is made and in_kelvo.dll loads and starts");
  if (module == nullptr) return 1;

  const int enhancedRate = PlayToTheEnd(module, kel);
  Check(enhancedRate > 0, "the Kelvo stream plays with the defaults");

  const Controls chosen = {2, "-4.5", false, false, false};
  Visit ok = {nullptr, &chosen, screenshot, true, IDOK};
  RunConfig(module, window, &ok);
  Check(ok.found, "Config opens the dialog");
  Check(ok.pictured, "the screenshot of the dialog is taken");
  Check(ok.refused, "a preamplifier that is no number keeps the dialog open");
  const std::string text = ReadText(gIniPath);
  Check(text.compare(0, sizeof kHostText - 1, kHostText) == 0, "the host's section stays");
  Check(text.find("[in_kelvo]\r\nreplaygain=album\r\npreamp_db=-4.5\r\nclip_prevention=0\r\n"
                  "gapless=0\r\nenhancement=0\r\n") != std::string::npos,
        "OK writes the choice into the host's ini file");
  std::printf("%s", text.c_str());

  const int baseRate = PlayToTheEnd(module, kel);
  std::printf("output rate: %d Hz with the enhancement, %d Hz without\n", enhancedRate, baseRate);
  Check(baseRate > 0 && 2 * baseRate == enhancedRate,
        "with the enhancement off the next file opens at its base's rate");

  const Controls other = {1, "7.0", true, true, true};
  Visit cancel = {&chosen, &other, nullptr, false, IDCANCEL};
  RunConfig(module, window, &cancel);
  Check(cancel.found && cancel.shown, "the dialog opens showing what was saved");
  Check(ReadText(gIniPath) == text, "Cancel leaves the ini file as it was");
  Check(PlayToTheEnd(module, kel) == baseRate, "Cancel leaves the settings as they were");

  // A new start reads the file again.
  module->Quit();
  FreeLibrary(library);
  module = Load(dllPath, window, &library);
  Check(module != nullptr && PlayToTheEnd(module, kel) == baseRate,
        "Init reads the settings from the host's ini file");
  if (module != nullptr) {
    Visit back = {&chosen, &other, nullptr, false, IDOK};
    RunConfig(module, window, &back);
    Check(back.shown, "after a new start the dialog shows the saved settings");
    Check(PlayToTheEnd(module, kel) == enhancedRate, "the enhancement back on plays at full rate");
    module->Quit();
  }
  FreeLibrary(library);
  DestroyWindow(window);
  std::printf("%s\n", gFailures == 0 ? "PASS" : "FAIL");
  return gFailures == 0 ? 0 : 1;
}
