#include <cstdio>
#include <cstring>
#include <mutex>

#include "KT/KT/gui/KT_Dlg_File.h"
#include "KT/KT/gui/KT_Win_System.h"
#include "KT/KT_cfuncs.h"

KT_Dlg_File_Win32::Runner KT_Dlg_File_Win32::openRunner = &GetOpenFileNameA;
KT_Dlg_File_Win32::Runner KT_Dlg_File_Win32::saveRunner = &GetSaveFileNameA;

namespace {

// The dialogs running now, by the window they belong to, so that closing
// the editor can end them instead of waiting for the user.
struct Running {
  const KT_Win* owner = nullptr;
  HWND ownerWindow = nullptr;
  DWORD thread = 0;
  bool ended = false;
  bool used = false;
};
std::mutex g_runningLock;
Running g_running[8];

Running* remember(const KT_Win* owner, HWND ownerWindow) {
  std::lock_guard<std::mutex> guard(g_runningLock);
  for (Running& r : g_running) {
    if (!r.used) {
      r = Running{owner, ownerWindow, GetCurrentThreadId(), false, true};
      return &r;
    }
  }
  return nullptr;
}

// True when endFor ended the dialog meanwhile.
bool forget(Running* r) {
  if (!r) return false;
  std::lock_guard<std::mutex> guard(g_runningLock);
  const bool ended = r->ended;
  *r = Running{};
  return ended;
}

// The common dialogs are top-level dialog windows ("#32770") of the thread
// that runs them, owned by the top-level window of the owner given (hosts
// give the editor a child window).
struct Cancel {
  HWND ownerWindow;
  HWND ownerRoot;
};
BOOL CALLBACK cancelDialog(HWND hwnd, LPARAM lp) {
  const auto* c = reinterpret_cast<const Cancel*>(lp);
  char cls[16] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  const HWND owner = GetWindow(hwnd, GW_OWNER);
  if (std::strcmp(cls, "#32770") == 0 && (owner == c->ownerWindow || owner == c->ownerRoot)) {
    PostMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
  }
  return TRUE;
}

HWND ownerOf(const KT_Win* window) {
  const auto* sys = dynamic_cast<const KT_Win_System*>(window);
  return sys ? reinterpret_cast<HWND>(sys->parent()) : nullptr;
}

}  // namespace

KT_Dlg_File_Win32::KT_Dlg_File_Win32(KT_Win* w, const char* f, const char* t, const char* extension)
    : KT_Dlg_File_Base(w, f, t, extension) {
  request.lStructSize = sizeof request;
  request.hInstance = GetModuleHandleA(nullptr);
  request.lpstrFilter = filter;
  request.lpstrFile = fileName;
  request.nMaxFile = pathSize;
  // No folder of our own: the system starts in the folder this program used
  // last (or the user's documents), never in the host's working folder.
  request.lpstrInitialDir = nullptr;
  // The dialog appends the extension to a name typed without one.
  request.lpstrTitle = title[0] ? title : nullptr;
  request.lpstrDefExt = defaultExtension[0] ? defaultExtension : nullptr;
}

const char* KT_Dlg_File_Win32::open() { return run(false); }
const char* KT_Dlg_File_Win32::save() { return run(true); }

void KT_Dlg_File_Win32::endFor(const KT_Win* owner) {
  std::lock_guard<std::mutex> guard(g_runningLock);
  for (Running& r : g_running) {
    if (!r.used || r.owner != owner) continue;
    r.ended = true;
    Cancel c{r.ownerWindow, r.ownerWindow ? GetAncestor(r.ownerWindow, GA_ROOT) : nullptr};
    EnumThreadWindows(r.thread, &cancelDialog, reinterpret_cast<LPARAM>(&c));
  }
}

const char* KT_Dlg_File_Win32::run(bool saving) {
  char previous[pathSize];
  std::memcpy(previous, fileName, sizeof previous);
  HWND ownerWindow = ownerOf(window);
  request.hwndOwner = ownerWindow;
  request.lpstrFilter = filter;
  request.lpstrFile = fileName;
  request.nMaxFile = pathSize;
  // The host's working directory is not the dialog's to change.
  request.Flags = (saving ? OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT : OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST) |
                  OFN_NOCHANGEDIR;
  Running* running = remember(window, ownerWindow);
  const BOOL chosen = (saving ? saveRunner : openRunner)(&request);
  const DWORD error = chosen ? 0 : CommDlgExtendedError();
  const bool ended = forget(running);
  if (chosen && !ended && fileName[0]) return fileName;
  // Cancel, an ended dialog and a failure alike give none; the previous
  // path stays.
  std::memcpy(fileName, previous, sizeof previous);
  if (error != 0 && !ended) {
    char text[160];
    if (error == FNERR_BUFFERTOOSMALL) {
      std::snprintf(text, sizeof text, "The chosen path is longer than %d characters.", pathSize - 1);
    } else {
      std::snprintf(text, sizeof text, "The file dialog cannot be shown (error 0x%04lX).",
                    static_cast<unsigned long>(error));
    }
    KT_message_box("Error", text, KT_MESSAGE_ERROR);
  }
  return nullptr;
}
