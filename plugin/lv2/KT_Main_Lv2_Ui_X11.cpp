// The LV2 UI (ui:X11UI): the plug-in's editor, embedded in the host's
// window (ui:parent) or shown in a window of its own (ui:showInterface).
// It has no thread: the host's idle calls turn the window, and the edits
// found there go to the host as port writes inside touch gestures.
//
// The UI holds a KT_Plugin of its own, whose graph never runs: it owns the
// widgets and the parameter records that the knobs move and that the
// host's port events set.
#include <X11/Xlib.h>
#include <lv2/ui/ui.h>

#include <bitset>
#include <cstdio>
#include <cstring>
#include <new>

#include "plugin/app/KT_Plugin.h"
#include "plugin/app/KT_Plugin_Editor.h"
#include "plugin/lv2/KT_Lv2_ports.h"

namespace {

class Ui {
 public:
  Ui(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Touch* touch)
      : write_(write), controller_(controller), touch_(touch), editor_(plugin_) {}

  ~Ui() {
    editor_.close();
    reportEdits(true);
  }

  KT_Plugin_Editor& editor() { return editor_; }

  // A new value of a port from the host: the knob follows, unless the user
  // holds it (the host may still echo the drag's earlier values).
  void portEvent(uint32_t port, float value) {
    if (!kt_lv2::isControlPort(port)) return;
    const int32_t index = kt_lv2::paramOfPort(port);
    if (held_[static_cast<std::size_t>(index)]) return;
    plugin_.setPlain(index, value);
  }

  // One turn of the window, then what the user did in it for the host.
  // Non-zero when a window of its own was closed.
  int idle() {
    editor_.pump();
    reportEdits(false);
    return shown_ && !editor_.isOpen() ? 1 : 0;
  }

  // A window of its own, a child of the screen's root window.
  int show() {
    if (editor_.isOpen()) return 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "Ventrix: no connection to the X display for the editor\n");
      return 1;
    }
    const Window root = DefaultRootWindow(display);
    const bool opened = editor_.open(static_cast<KT_WinHandle>(root), true);
    if (opened) {
      XStoreName(display, static_cast<Window>(editor_.window()->child()), "Ventrix");
      XFlush(display);
    }
    XCloseDisplay(display);
    shown_ = opened;
    return opened ? 0 : 1;
  }

  int hide() {
    editor_.close();
    reportEdits(true);
    shown_ = false;
    return 0;
  }

 private:
  void reportEdits(bool closing) {
    plugin_.takeEdits(
        [this](int32_t index, KT_Plugin::EditKind kind, float) {
          const uint32_t port = kt_lv2::portOfParam(index);
          switch (kind) {
            case KT_Plugin::EditKind::Begin:
              held_[static_cast<std::size_t>(index)] = true;
              if (touch_) touch_->touch(touch_->handle, port, true);
              break;
            case KT_Plugin::EditKind::Value: {
              const float value = plugin_.plain(index);
              write_(controller_, port, sizeof value, 0, &value);
              break;
            }
            case KT_Plugin::EditKind::End:
              held_[static_cast<std::size_t>(index)] = false;
              if (touch_) touch_->touch(touch_->handle, port, false);
              break;
          }
        },
        closing);
  }

  LV2UI_Write_Function write_;
  LV2UI_Controller controller_;
  const LV2UI_Touch* touch_;
  KT_Plugin plugin_;
  KT_Plugin_Editor editor_;
  std::bitset<KT_Plugin::numParams> held_;
  bool shown_ = false;
};

const void* feature(const LV2_Feature* const* features, const char* uri) {
  for (const LV2_Feature* const* f = features; f && *f; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  }
  return nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  if (!pluginUri || std::strcmp(pluginUri, kt_lv2::kPluginUri) != 0 || !write) return nullptr;
  const auto* touch = static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch));
  const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
  Ui* ui = nullptr;
  try {
    ui = new (std::nothrow) Ui(write, controller, touch);
  } catch (...) {
    ui = nullptr;
  }
  if (!ui) {
    std::fprintf(stderr, "Ventrix: out of memory for the editor\n");
    return nullptr;
  }
  if (widget) *widget = nullptr;
  // Without a parent the host shows the editor through the show interface.
  if (const void* parent = feature(features, LV2_UI__parent)) {
    if (!ui->editor().open(reinterpret_cast<KT_WinHandle>(parent), true)) {
      // The window has told the user why.
      delete ui;
      return nullptr;
    }
    if (widget) *widget = reinterpret_cast<LV2UI_Widget>(ui->editor().window()->child());
  }
  if (resize && resize->ui_resize) resize->ui_resize(resize->handle, ui->editor().width(), ui->editor().height());
  return ui;
}

void cleanup(LV2UI_Handle handle) { delete static_cast<Ui*>(handle); }

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  if (format != 0 || size != sizeof(float) || !buffer) return;
  float value;
  std::memcpy(&value, buffer, sizeof value);
  static_cast<Ui*>(handle)->portEvent(port, value);
}

int idle(LV2UI_Handle handle) { return static_cast<Ui*>(handle)->idle(); }
int show(LV2UI_Handle handle) { return static_cast<Ui*>(handle)->show(); }
int hide(LV2UI_Handle handle) { return static_cast<Ui*>(handle)->hide(); }

const LV2UI_Idle_Interface kIdle = {idle};
const LV2UI_Show_Interface kShow = {show, hide};

const void* extensionData(const char* uri) {
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &kShow;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kt_lv2::kUiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
