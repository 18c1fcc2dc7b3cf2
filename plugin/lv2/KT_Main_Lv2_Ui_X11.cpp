// The LV2 UI (ui:X11UI): the plug-in's editor, embedded in the host's
// window (ui:parent) or shown in a window of its own (ui:showInterface).
// It has no thread: the host's idle calls turn the window, and the edits
// found there go to the host as port writes inside touch gestures.
//
// The UI holds a KT_Plugin of its own, whose graph never runs: it owns the
// widgets and the parameter records that the knobs move and that the
// host's port events set.
//
// Scale: the host's ui:scaleFactor option (at instantiation, and later
// through the options interface) is the editor's host scale; a new size
// while embedded is asked of the host through ui:resize.
#include <X11/Xlib.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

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

  // The host's options: its scale factor, when it gives one.
  void mapUris(const LV2_URID_Map* map) {
    if (!map) return;
    scaleKey_ = map->map(map->handle, LV2_UI__scaleFactor);
    floatType_ = map->map(map->handle, LV2_ATOM__Float);
  }
  uint32_t takeOptions(const LV2_Options_Option* options) {
    uint32_t status = LV2_OPTIONS_SUCCESS;
    for (const LV2_Options_Option* o = options; o && o->key; ++o) {
      if (!scaleKey_ || o->key != scaleKey_) {
        status |= LV2_OPTIONS_ERR_BAD_KEY;
      } else if (o->type != floatType_ || o->size != sizeof(float) || !o->value) {
        status |= LV2_OPTIONS_ERR_BAD_VALUE;
      } else {
        std::memcpy(&scale_, o->value, sizeof scale_);
        editor_.setHostScale(scale_);
      }
    }
    return status;
  }
  uint32_t giveOptions(LV2_Options_Option* options) const {
    uint32_t status = LV2_OPTIONS_SUCCESS;
    for (LV2_Options_Option* o = options; o && o->key; ++o) {
      if (o->key != scaleKey_ || !scaleKey_ || scale_ <= 0.0f) {
        status |= LV2_OPTIONS_ERR_BAD_KEY;
        continue;
      }
      o->type = floatType_;
      o->size = sizeof scale_;
      o->value = &scale_;
    }
    return status;
  }

  // While embedded, the host is asked for new sizes through its resize.
  void useResize(const LV2UI_Resize* resize) {
    resize_ = resize;
    editor_.setSizeRequest(resize && resize->ui_resize ? &askHost : nullptr, this);
  }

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
  static bool askHost(void* self, int32_t width, int32_t height) {
    const LV2UI_Resize* r = static_cast<Ui*>(self)->resize_;
    return r && r->ui_resize(r->handle, width, height) == 0;
  }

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
  const LV2UI_Resize* resize_ = nullptr;
  LV2_URID scaleKey_ = 0, floatType_ = 0;
  float scale_ = 0.0f;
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
  ui->mapUris(static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map)));
  ui->takeOptions(static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options)));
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
  ui->useResize(resize);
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

uint32_t getOptions(LV2_Handle handle, LV2_Options_Option* options) {
  return static_cast<const Ui*>(handle)->giveOptions(options);
}
uint32_t setOptions(LV2_Handle handle, const LV2_Options_Option* options) {
  return static_cast<Ui*>(handle)->takeOptions(options);
}

const LV2UI_Idle_Interface kIdle = {idle};
const LV2UI_Show_Interface kShow = {show, hide};
const LV2_Options_Interface kOptions = {getOptions, setOptions};

const void* extensionData(const char* uri) {
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &kShow;
  if (std::strcmp(uri, LV2_OPTIONS__interface) == 0) return &kOptions;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor = {kt_lv2::kUiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
