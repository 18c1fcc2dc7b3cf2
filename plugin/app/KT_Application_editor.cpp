// The editor: its widgets, their bindings and their enabled states. The
// slots follow kt_app::kSlotOrder, the parameters' widgets their rows.
#include <array>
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

using namespace kt_app::panel;

// The nine pieces of a group frame around a rectangle. Objects keep their
// creating command's text, so every command is a literal.
struct Piece {
  const char* command;
  int w, h, l, t;
};
constexpr std::array<Piece, KT_Application::groupFramePieces> framePieces(int x, int y, int w, int h) {
  return {{
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res glt", B, B, x, y},
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res gmt", w - 2 * B, B, x + B, y},
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res grt", B, B, x + w - B, y},
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res glm", B, h - 2 * B, x, y + B},
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res gmm", w - 2 * B + 8, h - 2 * B + 8, x + B - 4, y + B - 4},
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res grm", B, h - 2 * B, x + w - B, y + B},
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res glb", B, B, x, y + h - B},
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res gmb", w - 2 * B, B, x + B, y + h - B},
      {"KT_Wid_Pic -w %i -h %i -l %i -t %i -res grb", B, B, x + w - B, y + h - B},
  }};
}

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

  const auto group = framePieces(X0, Y0, W, H);
  const auto strip = framePieces(X0, kStripTop, W, kStripHeight);
  for (int i = 0; i < groupFramePieces; ++i) {
    s[W_GROUP_FRAME + i] = create<KT_Wid>(group[i].command, group[i].w, group[i].h, group[i].l, group[i].t);
    s[W_STRIP_FRAME + i] = create<KT_Wid>(strip[i].command, strip[i].w, strip[i].h, strip[i].l, strip[i].t);
  }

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
    const kt_app::Placement& place = kt_app::rowOfColumn(c).place;
    s[W_HEADINGS + 2 * c] = create<KT_Wid>(heading, 11 + kPitch * c, Y0 + 45, place.heading[0]);
    s[W_HEADINGS + 2 * c + 1] = create<KT_Wid>(heading, 11 + kPitch * c, Y0 + 60, place.heading[1]);
  }

  // Each band row from left to right: a column's knob or button, then its value text.
  for (int b = 0; b < bands; ++b) {
    const int y = kFirstRow + kRowPitch * b;
    void* dat = static_cast<void*>(&bandRecords[b]);
    for (int c = 0; c < kt_app::bandColumns(); ++c) {
      for (const ParamRow& r : kt_app::kParamTable) {
        if (r.place.column != c) continue;
        createControl(*params[kt_app::firstIndex(kt_app::groupOf(r)) + b], kColumnLeft + kPitch * c + r.place.x,
                      y + r.place.y, dat);
      }
    }
  }

  s[W_SPEAKER_CAPTION] = create<KT_Wid>("KT_Wid_Text -l %i -t %i -w 80 -h 14 -color 0x00C0C0C0 -text %s",
                                        X0 + W - 122, Y0 + 16, "Speaker");
  // The panel's own controls, where their rows place them.
  for (const ParamRow& r : kt_app::kParamTable) {
    if (kt_app::inPanel(r)) createControl(*params[kt_app::firstIndex(kt_app::groupOf(r))], r.place.x, r.place.y, self);
  }
  buildStrip();
}

// The strip: the preset's name between its previous and next buttons, the
// two settings slots and the copy, the history; headings beside its knobs.
void KT_Application::buildStrip() {
  KT_Wid** s = widgets;
  void* self = static_cast<void*>(this);
  const int row1 = kStripTop + 10, row2 = kStripTop + 32;
  const char* heading = "KT_Wid_Text -l %i -t %i -w 42 -h 14 -color 0x00C0C0C0 -text %s";
  const char* lines[kt_app::kStripKnobs][2] = {{"Mix", "%"}, {"Output", "dB"}};
  const int left[kt_app::kStripKnobs] = {306, 386};
  for (int k = 0; k < kt_app::kStripKnobs; ++k) {
    s[W_STRIP_HEADINGS + 2 * k] = create<KT_Wid>(heading, left[k], kStripTop + 11, lines[k][0]);
    s[W_STRIP_HEADINGS + 2 * k + 1] = create<KT_Wid>(heading, left[k], kStripTop + 25, lines[k][1]);
  }
  const char* button = "KT_Wid_Butt -w %i -h %i -l %i -t %i -res %s -val 0 -var %o -dat %o";
  struct Button {
    int slot, w, l, t;
    const char* res;
    kt_app::ActionParam* action;
  } buttons[] = {
      {W_PRESET_PLATE, 180, 44, row1, "pname", &presetList_},
      {W_PRESET_PREVIOUS, 20, 22, row1, "prev", &actions_[0]},
      {W_PRESET_NEXT, 20, 226, row1, "next", &actions_[1]},
      {W_SLOT_A, 24, 22, row2, "slota", &actions_[2]},
      {W_SLOT_B, 24, 48, row2, "slotb", &actions_[3]},
      {W_SLOT_COPY, 40, 74, row2, "copy", &actions_[4]},
      {W_UNDO, 40, 130, row2, "undo", &actions_[5]},
      {W_REDO, 40, 172, row2, "redo", &actions_[6]},
  };
  for (const Button& b : buttons) {
    s[b.slot] = create<KT_Wid>(button, b.w, 20, b.l, b.t, b.res, static_cast<void*>(b.action), self);
  }
  s[W_PRESET_NAME] = create<KT_Wid>("KT_Wid_Text -l %i -t %i -w %i -h 14 -color 0x00FFE6F0 -text %s", 48, row1 + 3,
                                    172, programName(0));
}

// A record's knob or button at (x, y), and its value text beside it.
void KT_Application::createControl(Param& p, int x, int y, void* dat) {
  const ParamRow& r = *p.row;
  widgets[controlSlotOf(p)] = create<KT_Wid>(r.place.command, x, y, static_cast<void*>(&p), dat);
  if (kt_app::hasValueText(r)) widgets[textSlotOf(p)] = create<KT_Wid>(r.text.command, x + r.text.dx, y + r.text.dy, r.text.word);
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
  const int d = params[P_DISTORTION]->on() ? 1 : 0;
  for (int i = 0; i < headingTexts; ++i) enable(widgets[W_HEADINGS + i], d);
  for (int slot : {W_INOUT, W_METER, W_SPEAKER_CAPTION}) enable(widgets[slot], d);
  // The group's controls follow the master switch, which itself is never
  // disabled; those of the strip act whatever the distortion does.
  for (const Param* p : params) {
    if (!kt_app::inPanel(*p->row) || kt_app::inStrip(*p->row) || p->index == P_DISTORTION) continue;
    if (textSlotOf(*p) >= 0) enable(widgets[textSlotOf(*p)], d);
    enable(widgets[controlSlotOf(*p)], d);
  }
  // A band's State button follows the master switch alone, the rest of its row the State too.
  for (int b = 0; b < bands; ++b) {
    enable(widgets[controlSlot(kt_app::group("state"), b)], d);
    const int on = d && params[P_STATE + b]->on() ? 1 : 0;
    for (const Param* p : params) {
      if (!kt_app::inBandRows(*p->row) || p->band != b || p->row == &kt_app::row(kt_app::group("state"))) continue;
      if (textSlotOf(*p) >= 0) enable(widgets[textSlotOf(*p)], on);
      enable(widgets[controlSlotOf(*p)], on);
    }
  }
}
