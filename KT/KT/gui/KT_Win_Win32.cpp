#include "KT/KT/gui/KT_Win_Win32.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "KT/KT_cfuncs.h"

namespace {

// A call carried to the editor thread by callMessage.
struct Call {
  void (*fn)(void*);
  void* context;
  bool done;
};

// The one class record of the module, registered at the first open.
std::mutex g_classLock;
ATOM g_classAtom = 0;
char g_className[8 + 2 * sizeof(void*) + 1];
WNDCLASSEXA g_class;

void tellCannotOpen(const std::string& why) {
  const std::string text = "The editor window cannot be opened: " + why + ".";
  KT_message_box("Error", text.c_str(), KT_MESSAGE_ERROR);
}

KT_Rect clipToImage(const RECT& r, int32_t width, int32_t height) {
  return KT_Rect{std::max<int32_t>(r.left, 0), std::max<int32_t>(r.top, 0), std::min<int32_t>(r.right, width),
                 std::min<int32_t>(r.bottom, height)};
}

bool isEmpty(const KT_Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// The window procedures of this module on the thread's stack, and what
// waits for them to return.
struct After {
  void (*fn)(void*);
  void* context;
};
constexpr int kAfterSlots = 16;
thread_local int t_handling = 0;
thread_local After t_after[kAfterSlots];
thread_local int t_afterCount = 0;

void runAfterEvents() {
  // An action may send messages of its own (a window it destroys); those
  // handlers' returns run what is left.
  while (t_handling == 0 && t_afterCount > 0) {
    const After a = t_after[--t_afterCount];
    a.fn(a.context);
  }
}

}  // namespace

void KT_Win_System::afterEvents(void (*fn)(void*), void* context) {
  if (t_handling == 0 || t_afterCount == kAfterSlots) {
    fn(context);
    return;
  }
  // The host may unload the module as soon as its call returns, while this
  // code is still on the stack under the loop that made the call.
  HMODULE pinned = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&runAfterEvents), &pinned);
  t_after[t_afterCount++] = After{fn, context};
}

KT_Win_System* KT_Win_System::create(int32_t width, int32_t height) {
  return new (std::nothrow) KT_Win_Win32(width, height);
}

HINSTANCE KT_Win_Win32::moduleInstance() {
  // The module this code is linked into: the plug-in's DLL, or a program.
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&KT_Win_Win32::windowProc), &module);
  return module;
}

const char* KT_Win_Win32::registerClass() {
  std::lock_guard<std::mutex> guard(g_classLock);
  if (g_classAtom) return g_className;
  HINSTANCE instance = moduleInstance();
  // One class per module: two copies of the framework in one process (two
  // plug-ins) each keep their own window procedure.
  std::uintptr_t v = reinterpret_cast<std::uintptr_t>(instance);
  constexpr int digits = 2 * sizeof(void*);
  std::memcpy(g_className, "KTFRAMEx", 8);
  for (int i = digits - 1; i >= 0; --i, v >>= 4) g_className[8 + i] = "0123456789ABCDEF"[v & 0xF];
  g_className[8 + digits] = '\0';
  g_class = WNDCLASSEXA{};
  g_class.cbSize = sizeof(WNDCLASSEXA);
  g_class.style = 0;
  g_class.lpfnWndProc = &KT_Win_Win32::windowProc;
  g_class.hInstance = instance;
  g_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
  g_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  g_class.lpszClassName = g_className;
  g_classAtom = RegisterClassExA(&g_class);
  if (!g_classAtom && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
    // A copy of the module loaded at the same address before left its
    // class behind, with that copy's window procedure.
    UnregisterClassA(g_className, instance);
    g_classAtom = RegisterClassExA(&g_class);
  }
  return g_classAtom ? g_className : nullptr;
}

KT_Win_Win32::KT_Win_Win32(int32_t width_, int32_t height_) : KT_Win_System(width_, height_) {}

KT_Win_Win32::~KT_Win_Win32() { close(); }

bool KT_Win_Win32::open(KT_WinHandle parentHandle, bool resizeParent, Drive drive) {
  HWND parent = reinterpret_cast<HWND>(parentHandle);
  const bool host = drive == Drive::Host;
  if (child_.load() && parent == parent_.load() && host == hosted_.load()) return true;
  close();
  if (!parent) return false;
  if (!IsWindow(parent)) {
    tellCannotOpen("the host's window handle is not a window");
    return false;
  }
  const char* cls = registerClass();
  if (!cls) {
    tellCannotOpen("the window class cannot be registered (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  if (!image.deviceContext()) {
    tellCannotOpen("no device context for the editor's picture");
    return false;
  }
  const int32_t w = image.width, h = image.height;
  resizeParent_ = resizeParent;
  if (resizeParent) {
    // The parent's restored position, the editor's size; it comes to the top.
    WINDOWPLACEMENT place{};
    place.length = sizeof place;
    if (GetWindowPlacement(parent, &place)) {
      SetWindowPos(parent, HWND_TOP, place.rcNormalPosition.left, place.rcNormalPosition.top, w, h, 0);
    }
  }
  HWND child = CreateWindowExA(0, cls, "Window", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                               w, h, parent, nullptr, moduleInstance(), nullptr);
  if (!child) {
    tellCannotOpen("the system refused the child window (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  // The window is this thread's now, and so are the widgets while it is open.
  setEditorThread(KT_thread_self());
  parent_.store(parent);
  hosted_.store(host);
  child_.store(child);
  leaveTracking_ = false;
  button_ = false;
  SetWindowLongPtrA(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetTimer(child, turnTimer, turnMs, nullptr);
  return true;
}

void KT_Win_Win32::close() {
  if (!child_.load()) {
    parent_.store(nullptr);
    return;
  }
  // Only the thread that made the window can destroy it.
  runOnEditorThread([](void* self) { static_cast<KT_Win_Win32*>(self)->closeHere(); }, this);
}

void KT_Win_Win32::closeHere() {
  if (HWND child = child_.load()) {
    // WM_DESTROY forgets the child; when the window is gone already (or
    // this is not its thread), forget it here.
    if (!DestroyWindow(child) && child_.load()) forgetChild();
  }
  parent_.store(nullptr);
}

void KT_Win_Win32::forgetChild() {
  HWND child = child_.exchange(nullptr);
  if (!child) return;
  KillTimer(child, turnTimer);
  SetWindowLongPtrA(child, GWLP_USERDATA, 0);
  leaveTracking_ = false;
  button_ = false;
  wheelRest_ = 0;
  lastWasDouble_ = true;
  mouseRelease();
  hovered = nullptr;
}

bool KT_Win_Win32::isDoubleClick(LONG time, int32_t x, int32_t y) {
  // Message times wrap; their difference does not.
  const DWORD since = static_cast<DWORD>(time) - static_cast<DWORD>(lastPress_);
  const bool isDouble = !lastWasDouble_ && since <= GetDoubleClickTime() &&
                        std::abs(x - lastX_) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                        std::abs(y - lastY_) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
  // A third quick press starts a new pair.
  lastWasDouble_ = isDouble;
  lastPress_ = time;
  lastX_ = x;
  lastY_ = y;
  return isDouble;
}

void KT_Win_Win32::idle() {
  // The open window turns on its own timer; this only helps it along.
  if (isOpen() && !onEditorThread()) return;
  runTick();
  flush();
}

// The message loop delivers the input and the paint messages; a turn from
// the host is the tick and what other threads asked for, as idle.
void KT_Win_Win32::pump() { idle(); }

void KT_Win_Win32::runOnEditorThread(void (*fn)(void*), void* context) {
  HWND child = child_.load();
  if (!child || onEditorThread()) {
    fn(context);
    return;
  }
  Call call{fn, context, false};
  SendMessageA(child, callMessage, reinterpret_cast<WPARAM>(&call), 0);
  // A window gone meanwhile has no editor thread that could run it.
  if (!call.done) fn(context);
}

void KT_Win_Win32::scaleChanged() {
  HWND child = child_.load();
  if (!child || !onEditorThread()) return;
  const UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(child, nullptr, 0, 0, image.width, image.height, flags);
  if (HWND parent = parent_.load(); parent && resizeParent_) SetWindowPos(parent, nullptr, 0, 0, image.width, image.height, flags);
}

double KT_Win_System::desktopScale(KT_WinHandle parentHandle) {
  // Windows 10 1607 and later know each window's DPI; older ones the system's.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  HWND parent = reinterpret_cast<HWND>(parentHandle);
  UINT dpi = 0;
  if (HMODULE user = GetModuleHandleA("user32.dll"); user && parent && IsWindow(parent)) {
    if (auto fn = reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")))) {
      dpi = fn(parent);
    }
  }
  if (dpi == 0) {
    if (HDC screen = GetDC(nullptr)) {
      dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
      ReleaseDC(nullptr, screen);
    }
  }
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

void KT_Win_Win32::present(const KT_Rect& r) {
  HWND child = child_.load();
  if (!child || !onEditorThread() || !image.dc) return;
  if (HDC dc = GetDC(child)) {
    BitBlt(dc, r.left, r.top, r.width(), r.height(), image.dc, r.left, r.top, SRCCOPY);
    ReleaseDC(child, dc);
  }
}

LRESULT CALLBACK KT_Win_Win32::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* win = reinterpret_cast<KT_Win_Win32*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!win) return DefWindowProcA(hwnd, msg, wp, lp);
  ++t_handling;
  const LRESULT result = win->handle(hwnd, msg, wp, lp);
  // win may be gone once what waited for this return has run.
  if (--t_handling == 0) runAfterEvents();
  return result;
}

LRESULT KT_Win_Win32::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Pointer positions come in device pixels.
  const int32_t sc = scale();
  const int32_t x = KT_scale::toWindow(GET_X_LPARAM(lp), sc);
  const int32_t y = KT_scale::toWindow(GET_Y_LPARAM(lp), sc);
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      const KT_Rect d = clipToImage(ps.rcPaint, image.width, image.height);
      if (dc && image.dc && !isEmpty(d) && compose(KT_scale::covering(d, sc), image)) {
        BitBlt(dc, d.left, d.top, d.width(), d.height(), image.dc, d.left, d.top, SRCCOPY);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // every pixel is painted by the composition
    case WM_CLOSE:
      return 0;  // the host decides when its editor closes
    case WM_MOUSEMOVE:
      if (!leaveTracking_) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = hwnd;
        track.dwHoverTime = HOVER_DEFAULT;
        leaveTracking_ = TrackMouseEvent(&track) != FALSE;
      }
      fine = (wp & MK_SHIFT) != 0;
      mouseMove(x, y);
      return 0;
    case WM_LBUTTONDOWN:
      fine = (wp & MK_SHIFT) != 0;
      button_ = true;
      // A click gives the editor the keyboard, for its own shortcuts; keys
      // it does not take go on to the host's window.
      SetFocus(hwnd);
      SetCapture(hwnd);
      mousePress(x, y);
      if (isDoubleClick(GetMessageTime(), x, y)) mouseDoubleClick(x, y);
      return 0;
    case WM_MOUSEWHEEL: {
      // The position comes in screen coordinates; a notch is WHEEL_DELTA.
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ScreenToClient(hwnd, &p);
      fine = (GET_KEYSTATE_WPARAM(wp) & MK_SHIFT) != 0;
      wheelRest_ += GET_WHEEL_DELTA_WPARAM(wp);
      const int steps = wheelRest_ / WHEEL_DELTA;
      wheelRest_ -= steps * WHEEL_DELTA;
      if (steps != 0 && p.x >= 0 && p.y >= 0 && p.x < image.width && p.y < image.height) {
        mouseWheel(KT_scale::toWindow(p.x, sc), KT_scale::toWindow(p.y, sc), steps);
      }
      return 0;
    }
    case WM_RBUTTONDOWN:
      if (!button_) mouseContext(x, y);
      return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: {
      if (msg == WM_KEYDOWN) {
        uint32_t mods = 0;
        if (GetKeyState(VK_SHIFT) & 0x8000) mods |= KEY_SHIFT;
        if (GetKeyState(VK_CONTROL) & 0x8000) mods |= KEY_CONTROL;
        const int32_t key = wp >= 'A' && wp <= 'Z' ? static_cast<int32_t>('a' + (wp - 'A')) : 0;
        takenKey_ = key && keyPress(key, mods) ? wp : 0;
        if (takenKey_) return 0;
      } else if (wp == takenKey_) {
        takenKey_ = 0;
        return 0;
      }
      if (HWND parent = GetParent(hwnd)) return SendMessageW(parent, msg, wp, lp);
      return 0;
    }
    case WM_LBUTTONUP:
      button_ = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      mouseRelease();
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the pointer (a dialog, the system): the drag ends.
      if (button_ && reinterpret_cast<HWND>(lp) != hwnd) {
        button_ = false;
        mouseRelease();
      }
      return 0;
    case WM_MOUSELEAVE:
      // The notification is used up: the next movement asks again.
      leaveTracking_ = false;
      // While the button is held the drag goes on outside the window.
      if (!button_) mouseLeave();
      return 0;
    case WM_TIMER:
      if (wp != turnTimer) break;
      runTick();
      flush();
      return 0;
    case callMessage: {
      auto* call = reinterpret_cast<Call*>(wp);
      call->fn(call->context);
      call->done = true;
      return 0;
    }
    case WM_DESTROY:
      // Also when the host destroys its window before closing the editor.
      if (hwnd == child_.load()) forgetChild();
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}
