// The editor: its 102 widgets, their bindings and their enabled states.
#include <iterator>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Win_Image.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_Application.h"

using kt_app::create;
using kt_app::Group;
using kt_app::obj;
using kt_app::ParamRow;

namespace {

// Panel geometry: frame piece size, the inner group rectangle, the band rows.
constexpr int B = 10;
constexpr int X0 = 10, Y0 = 36, W = 468, H = 250;
constexpr int kColumnLeft = X0 + 11, kPitch = 46, kFirstRow = Y0 + 81, kRowPitch = 56;

constexpr const char* kHeadings[] = {"State", "on/off", "Tone", "Hz",  "Band",   "%",     "Color",
                                       "dB",    "Knee",   "%",    "F-back", "%",   "Asym-", "metry",
                                       "Level", "dB",     "Tone", "Hz",   "Band",   "%"};
static_assert(std::size(kHeadings) == KT_Application::headingTexts);

// Objects keep their creating command's text, so every command is a literal.
struct Piece {
  const char* command;
  int w, h, l, t;
};
constexpr Piece kGroupFrame[] = {
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res glt", B, B, X0, Y0},
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res gmt", W - 2 * B, B, X0 + B, Y0},
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res grt", B, B, X0 + W - B, Y0},
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res glm", B, H - 2 * B, X0, Y0 + B},
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res gmm", W - 2 * B + 8, H - 2 * B + 8, X0 + B - 4, Y0 + B - 4},
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res grm", B, H - 2 * B, X0 + W - B, Y0 + B},
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res glb", B, B, X0, Y0 + H - B},
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res gmb", W - 2 * B, B, X0 + B, Y0 + H - B},
    {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res grb", B, B, X0 + W - B, Y0 + H - B},
};
static_assert(std::size(kGroupFrame) == KT_Application::groupFramePieces);

constexpr const char* kButton = kt_app::kButtonCommand;

}  // namespace

void KT_Application::buildWidgets() {
  const int w = width, h = height;
  KT_Wid** s = widgets;
  void* self = static_cast<void*>(this);

  s[W_BACKGROUND] = create<KT_Wid>("KT_Wid_Pic -w %i -h %i -l 0 -t 0 -res bgnd", w, h);
  s[W_LOGO] = create<KT_Wid>("KT_Wid_Pic -l 9 -t 8 -res logo");
  s[W_TITLE] = create<KT_Wid>("KT_Wid_Text -l 170 -t 12 -h 20 -w %i -text %s", w - 270, editorTitle);

  KT_Wid* outer[] = {
      create<KT_Wid>("KT_Wid_Pic -w 10 -h 10 -l 0 -t 0 -res alt"),
      create<KT_Wid>("KT_Wid_Pic -w %i -h 10 -l 10 -t 0 -res amt", w - 20),
      create<KT_Wid>("KT_Wid_Pic -w 10 -h 10 -l %i -t 0 -res art", w - 10),
      create<KT_Wid>("KT_Wid_Pic -w 10 -h %i -l 0 -t 10 -res alm", h - 20),
      create<KT_Wid>("KT_Wid_Pic -w 10 -h %i -l %i -t 10 -res arm", h - 20, w - 10),
      create<KT_Wid>("KT_Wid_Pic -w 10 -h 10 -l 0 -t %i -res alb", h - 10),
      create<KT_Wid>("KT_Wid_Pic -w %i -h 10 -l 10 -t %i -res amb", w - 20, h - 10),
      create<KT_Wid>("KT_Wid_Pic -w 10 -h 10 -l %i -t %i -res arb", w - 10, h - 10),
  };
  static_assert(std::size(outer) == outerFramePieces);
  for (int i = 0; i < outerFramePieces; ++i) s[W_OUTER_FRAME + i] = outer[i];

  s[W_LOAD] = create<KT_Wid>("KT_Wid_Butt -w 40 -h 24 -l %i -t %i -res load -val 0 -var %o -dat %o", W - 70, 10,
                             static_cast<void*>(&loadParam), self);
  s[W_SAVE] = create<KT_Wid>("KT_Wid_Butt -w 40 -h 24 -l %i -t %i -res save -val 0 -var %o -dat %o", W - 30, 10,
                             static_cast<void*>(&saveParam), self);

  for (int i = 0; i < groupFramePieces; ++i) {
    const Piece& p = kGroupFrame[i];
    s[W_GROUP_FRAME + i] = create<KT_Wid>(p.command, p.w, p.h, p.l, p.t);
  }

  s[W_MASTER] = create<KT_Wid>(kButton, X0 + 11, Y0 + 11, static_cast<void*>(&distortionState), self);
  s[W_DIST_CAPTION] = create<KT_Wid>("KT_Wid_Text -l %i -t %i -w 80 -h 16 -color 0x00A57BBD -text Distortion",
                                     X0 + 48, Y0 + 15);
  s[W_INOUT] = create<KT_Wid>("KT_Wid_Text -l %i -t %i -w 40 -h 14 -color 0x00C0C0C0 -text %s", X0 + 150, Y0 + 16,
                              "In/Out");
  s[W_METER] = create<KT_Wid>("KT_Wid_Pal -w 61 -h 17 -l %i -t %i -res i61x17", X0 + 195, Y0 + 15);
  if (KT_Wid* meter = s[W_METER]) {
    KT_exec(
        "KT_Wid_Pal %o -ln %o -cg 0 -ch r -bg 0xFF000000 -mn 0 -mx 29 -fg 0xFFE0E0E0 -rl .9 -rg 0xFFFF0000",
        obj(meter), static_cast<void*>(&inputLine));
    KT_exec(
        "KT_Wid_Pal %o -ln %o -cg 1 -ch r -bg 0xFF000000 -mn 0 -mx 29 -fg 0xFFE0E0E0 -rl .9 -rg 0xFFFF0000",
        obj(meter), static_cast<void*>(&outputLine));
  }

  for (int c = 0; c < kt_app::bandColumns(); ++c) {
    const char* heading = "KT_Wid_Text -l %i -t %i -w 52 -h 14 -color 0x00C0C0C0 -text %s";
    s[W_HEADINGS + 2 * c] = create<KT_Wid>(heading, 11 + kPitch * c, Y0 + 45, kHeadings[2 * c]);
    s[W_HEADINGS + 2 * c + 1] = create<KT_Wid>(heading, 11 + kPitch * c, Y0 + 60, kHeadings[2 * c + 1]);
  }

  // Each band row from left to right: a column's knob or button, then its value text.
  for (int b = 0; b < bands; ++b) {
    const int y = kFirstRow + kRowPitch * b;
    void* dat = static_cast<void*>(&bandRecords[b]);
    for (int c = 0; c < kt_app::bandColumns(); ++c) {
      const ParamRow& r = kt_app::rowOfColumn(c);
      const int x = kColumnLeft + kPitch * c;
      void* var = static_cast<void*>(params[kt_app::firstIndex(r.group) + b]);
      s[controlSlot(r.group, b)] = create<KT_Wid>(r.control.command, x + r.control.dx, y + r.control.dy, var, dat);
      if (kt_app::hasValueText(r)) {
        s[textSlot(r.group, b)] = create<KT_Wid>(r.text.command, x + r.text.dx, y + 33, r.text.word);
      }
    }
  }

  s[W_SPEAKER_CAPTION] = create<KT_Wid>("KT_Wid_Text -l %i -t %i -w 80 -h 14 -color 0x00C0C0C0 -text %s",
                                        X0 + W - 122, Y0 + 16, "Speaker");
  s[W_SPEAKER] = create<KT_Wid>(kButton, X0 + W - 51, Y0 + 11, static_cast<void*>(&speaker), self);
}

void KT_Application::composeEditor(KT_Win_Image& target) {
  flushWidgetUpdates();
  target.repaint(KT_Rect{0, 0, target.width, target.height});
}

// The editor part of the stage switching.
void KT_Application::showSwitches() {
  auto enable = [](KT_Wid* w, int on) {
    if (w) KT_exec("%o -enabled %i", obj(w), on);
  };
  const int d = distortionState.on() ? 1 : 0;
  for (int i = 0; i < headingTexts; ++i) enable(widgets[W_HEADINGS + i], d);
  for (int i = W_INOUT; i <= W_SPEAKER_CAPTION; ++i) enable(widgets[i], d);
  // A band's State button follows the master switch alone, the rest of its row the State too.
  for (int b = 0; b < bands; ++b) {
    enable(widgets[controlSlot(Group::State, b)], d);
    const int on = d && state[b].on() ? 1 : 0;
    for (const ParamRow& r : kt_app::kParamTable) {
      if (!kt_app::inBandRows(r) || r.group == Group::State) continue;
      if (kt_app::hasValueText(r)) enable(widgets[textSlot(r.group, b)], on);
      enable(widgets[controlSlot(r.group, b)], on);
    }
  }
}
