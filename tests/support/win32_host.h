// Test helpers for the Win32 layer: a host's top-level window, the host's
// message loop, and reading back what the screen shows.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "KT/KT/Pic/Base.h"

namespace win32test {

// The host's main window: one for the process, never destroyed (Wine
// without a window manager waits seconds for a top-level window to hide).
inline HWND hostFrame() {
  static HWND frame = [] {
    WNDCLASSEXA c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = &DefWindowProcA;
    c.hInstance = GetModuleHandleA(nullptr);
    c.hCursor = LoadCursor(nullptr, IDC_ARROW);
    c.lpszClassName = "KTTestHost";
    RegisterClassExA(&c);
    HWND f = CreateWindowExA(0, "KTTestHost", "host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 20, 20, 800, 500,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    UpdateWindow(f);
    return f;
  }();
  return frame;
}

// A host's editor window: a visible child of the host's main window.
inline HWND makeHostWindow(int w = 100, int h = 100, int x = 0, int y = 0) {
  HWND hwnd = CreateWindowExA(0, "KTTestHost", "editor", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, x, y, w, h,
                              hostFrame(), nullptr, GetModuleHandleA(nullptr), nullptr);
  UpdateWindow(hwnd);
  return hwnd;
}

// Runs the host's message loop for a while, or until pred holds.
template <class Pred>
bool pumpUntil(Pred pred, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
inline void pump(int ms) {
  pumpUntil([] { return false; }, ms);
}

// What the screen shows at a point of a window, as a pixel word (opaque).
inline uint32_t shownAt(HWND hwnd, int x, int y) {
  HDC dc = GetDC(hwnd);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// What the screen shows of a whole window, row after row, as pixel words
// (opaque).
inline std::vector<uint32_t> shownImage(HWND hwnd, int w, int h) {
  std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  HDC dc = GetDC(hwnd);
  HDC mem = CreateCompatibleDC(dc);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bm && bits) {
    HGDIOBJ old = SelectObject(mem, bm);
    BitBlt(mem, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < out.size(); ++i) out[i] = px[i] | 0xFF000000u;
    SelectObject(mem, old);
  }
  if (bm) DeleteObject(bm);
  DeleteDC(mem);
  ReleaseDC(hwnd, dc);
  return out;
}

// The pixel word a composed pixel shows as on a screen without alpha.
inline uint32_t opaque(KT_Pix_A32 p) { return p.word() | 0xFF000000u; }

inline LPARAM at(int x, int y) { return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)); }

// Posted input, as the system sends it for a pointer that moves, presses,
// drags and releases.
// The system pointer goes to the same place, so that the moves the system
// makes up itself (at a capture change, say) agree with the posted ones.
inline void pointerTo(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  SetCursorPos(p.x, p.y);
}
inline void postMove(HWND hwnd, int x, int y, bool button = false) {
  pointerTo(hwnd, x, y);
  PostMessageA(hwnd, WM_MOUSEMOVE, button ? MK_LBUTTON : 0, at(x, y));
}
inline void postPress(HWND hwnd, int x, int y) {
  pointerTo(hwnd, x, y);
  PostMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at(x, y));
}
inline void postRelease(HWND hwnd, int x, int y) { PostMessageA(hwnd, WM_LBUTTONUP, 0, at(x, y)); }

// Finds a top-level window by caption.
inline HWND findWindow(const char* caption) { return FindWindowA(nullptr, caption); }

}  // namespace win32test
