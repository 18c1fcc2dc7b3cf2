// The built DLL in a host that ends the plug-in and unloads the module from
// inside the Load dialog's message loop, where a timer of its own fires:
// the dialog ends, and nothing runs in freed memory or in an unloaded module.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>

#include "KT/KT/gui/KT_Wid.h"
#include "app/app_access.h"
#include "plugin/app/KT_Application.h"
#include "plugin/vst/vst2.h"
#include "resources/ventrix_resources.h"
#include "support/win32_host.h"

using namespace win32test;

namespace {

intptr_t host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? 2400 : 0;
}

// The middle of the Load button, from a copy of the editor built here.
POINT loadButton() {
  ventrix_install_resources();
  KT_Application app;
  app.build();
  const KT_Wid* w = KT_ApplicationTestAccess(app).widgets[KT_Application::W_LOAD];
  const POINT p{w->l + w->w / 2, w->t + w->h / 2};
  app.destroyObjects();
  return p;
}

BOOL CALLBACK findDialog(HWND hwnd, LPARAM found) {
  char cls[16] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(hwnd)) *reinterpret_cast<HWND*>(found) = hwnd;
  return TRUE;
}
HWND openDialog() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), &findDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

HMODULE g_module = nullptr;
AEffect* g_effect = nullptr;
std::atomic<bool> g_ended{false};

// The host's timer: once the dialog is up, the plug-in goes and so does
// the module, as a host that closes a project does.
void CALLBACK endEverything(HWND, UINT, UINT_PTR id, DWORD) {
  if (g_ended || !openDialog()) return;
  KillTimer(nullptr, id);
  g_effect->dispatcher(g_effect, effClose, 0, 0, nullptr, 0.0f);
  FreeLibrary(g_module);
  g_ended = true;
}

TEST(HostEndsThePlugin, FromInsideTheLoadDialogAndUnloadsTheModule) {
  const POINT load = loadButton();
  g_module = LoadLibraryA(VENTRIX_MODULE);
  ASSERT_NE(g_module, nullptr) << GetLastError();
  auto entry = reinterpret_cast<VstPluginMainProc>(reinterpret_cast<void (*)()>(GetProcAddress(g_module, "VSTPluginMain")));
  ASSERT_NE(entry, nullptr);
  g_effect = entry(&host);
  ASSERT_NE(g_effect, nullptr);
  HWND parent = makeHostWindow();
  ASSERT_EQ(g_effect->dispatcher(g_effect, effEditOpen, 0, 0, parent, 0.0f), 1);
  HWND child = GetWindow(parent, GW_CHILD);
  ASSERT_NE(child, nullptr);
  pump(50);
  SetTimer(nullptr, 0, 20, &endEverything);
  postMove(child, load.x, load.y);
  postPress(child, load.x, load.y);
  postRelease(child, load.x, load.y);
  EXPECT_TRUE(pumpUntil([&] { return g_ended.load() && !IsWindow(child) && !openDialog(); }, 10000))
      << "ended " << g_ended.load() << ", editor window " << IsWindow(child) << ", dialog " << (openDialog() != nullptr);
  pump(50);
  DestroyWindow(parent);
}

}  // namespace
