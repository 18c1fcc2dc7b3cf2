// The editor: its 102 widgets, their bindings and their enabled states.
#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT_interp.h"
#include "plugin/app/KT_App_commands.h"
#include "plugin/app/KT_Application.h"

using kt_app::create;
using kt_app::obj;

namespace {

// Panel geometry: frame piece size, the inner group rectangle, the band rows.
constexpr int B = 10;
constexpr int X0 = 10, Y0 = 36, W = 468, H = 250;
constexpr int kColumnLeft = X0 + 11, kPitch = 46, kFirstRow = Y0 + 81, kRowPitch = 56;

constexpr const char* kHeadings[20] = {"State", "on/off", "Tone", "Hz",  "Band",   "%",     "Color",
                                       "dB",    "Knee",   "%",    "F-back", "%",   "Asym-", "metry",
                                       "Level", "dB",     "Tone", "Hz",   "Band",   "%"};

// Objects keep their creating command's text, so every command is a literal.
struct Piece {
  const char* command;
  int w, h, l, t;
};
constexpr Piece kGroupFrame[9] = {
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

constexpr const char* kValueText = "KT_Wid_Text -l %i -t %i -w 32 -h 14 -color 0x00C0C0C0 -text %s";
constexpr const char* kButton = "KT_Wid_Butt -w 40 -h 24 -l %i -t %i -res but -var %o -dat %o";

}  // namespace

void KT_Application::buildWidgets() {
  const int w = width, h = height;
  KT_Wid** s = widgets;
  void* self = static_cast<void*>(this);

  s[W_BACKGROUND] = create<KT_Wid>("KT_Wid_Pic -w %i -h %i -l 0 -t 0 -res bgnd", w, h);
  s[W_LOGO] = create<KT_Wid>("KT_Wid_Pic -l 9 -t 8 -res logo");
  s[W_TITLE] = create<KT_Wid>("KT_Wid_Text -l 170 -t 12 -h 20 -w %i -text %s", w - 270, productName);

  KT_Wid** outer = s + W_OUTER_FRAME;
  outer[0] = create<KT_Wid>("KT_Wid_Pic -w 10 -h 10 -l 0 -t 0 -res alt");
  outer[1] = create<KT_Wid>("KT_Wid_Pic -w %i -h 10 -l 10 -t 0 -res amt", w - 20);
  outer[2] = create<KT_Wid>("KT_Wid_Pic -w 10 -h 10 -l %i -t 0 -res art", w - 10);
  outer[3] = create<KT_Wid>("KT_Wid_Pic -w 10 -h %i -l 0 -t 10 -res alm", h - 20);
  outer[4] = create<KT_Wid>("KT_Wid_Pic -w 10 -h %i -l %i -t 10 -res arm", h - 20, w - 10);
  outer[5] = create<KT_Wid>("KT_Wid_Pic -w 10 -h 10 -l 0 -t %i -res alb", h - 10);
  outer[6] = create<KT_Wid>("KT_Wid_Pic -w %i -h 10 -l 10 -t %i -res amb", w - 20, h - 10);
  outer[7] = create<KT_Wid>("KT_Wid_Pic -w 10 -h 10 -l %i -t %i -res arb", w - 10, h - 10);

  s[W_LOAD] = create<KT_Wid>("KT_Wid_Butt -w 40 -h 24 -l %i -t %i -res load -val 0 -var %o -dat %o", W - 70, 10,
                             static_cast<void*>(&loadParam), self);
  s[W_SAVE] = create<KT_Wid>("KT_Wid_Butt -w 40 -h 24 -l %i -t %i -res save -val 0 -var %o -dat %o", W - 30, 10,
                             static_cast<void*>(&saveParam), self);

  for (int i = 0; i < 9; ++i) {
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

  for (int c = 0; c < 10; ++c) {
    const char* heading = "KT_Wid_Text -l %i -t %i -w 52 -h 14 -color 0x00C0C0C0 -text %s";
    s[W_HEADINGS + 2 * c] = create<KT_Wid>(heading, 11 + kPitch * c, Y0 + 45, kHeadings[2 * c]);
    s[W_HEADINGS + 2 * c + 1] = create<KT_Wid>(heading, 11 + kPitch * c, Y0 + 60, kHeadings[2 * c + 1]);
  }

  for (int b = 0; b < bands; ++b) {
    const int y = kFirstRow + kRowPitch * b;
    auto x = [](int c) { return kColumnLeft + kPitch * c; };
    void* dat = static_cast<void*>(&bandRecords[b]);
    auto var = [](Param& p) { return static_cast<void*>(&p); };

    s[W_STATE + b] = create<KT_Wid>(kButton, x(0), y + 4, var(state[b]), dat);
    s[W_TONE1_KNOB + b] = create<KT_Wid>(
        "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 200 -mx 2000 -var %o -dat %o", x(1), y, var(tone1[b]), dat);
    s[W_TONE1_TEXT + b] = create<KT_Wid>("KT_Wid_Text -l %i -t %i -w 52 -h 14 -color 0x00C0C0C0 -text %s",
                                         x(1) - 10, y + 33, "Tone");
    s[W_BAND1_KNOB + b] = create<KT_Wid>(
        "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.05 -mx 0.6 -var %o -dat %o", x(2), y, var(band1[b]), dat);
    s[W_BAND1_TEXT + b] = create<KT_Wid>(kValueText, x(2), y + 33, "Band");
    s[W_COLOR_KNOB + b] = create<KT_Wid>(
        "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0 -mx -72 -var %o -dat %o", x(3), y, var(cutoff[b]), dat);
    s[W_COLOR_TEXT + b] = create<KT_Wid>(kValueText, x(3), y + 33, "Band");
    s[W_KNEE_KNOB + b] = create<KT_Wid>(
        "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn .01 -mx 1 -var %o -dat %o", x(4), y, var(knee[b]), dat);
    s[W_KNEE_TEXT + b] = create<KT_Wid>(kValueText, x(4), y + 33, "Knee");
    s[W_FBACK_KNOB + b] =
        create<KT_Wid>("KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.001 -mx 0.06 -var %o -dat %o", x(5), y,
                       var(feedback[b]), dat);
    s[W_FBACK_TEXT + b] = create<KT_Wid>(kValueText, x(5), y + 33, "Har. 1");
    s[W_ASYM + b] = create<KT_Wid>(kButton, x(6) - 4, y + 4, var(asymmetry[b]), dat);
    s[W_LEVEL_KNOB + b] = create<KT_Wid>(
        "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -48 -mx 0 -var %o -dat %o", x(7), y, var(level[b]), dat);
    s[W_LEVEL_TEXT + b] = create<KT_Wid>(kValueText, x(7), y + 33, "Level");
    s[W_TONE2_KNOB + b] = create<KT_Wid>(
        "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 100 -mx 5000 -var %o -dat %o", x(8), y, var(tone2[b]), dat);
    s[W_TONE2_TEXT + b] = create<KT_Wid>(kValueText, x(8), y + 33, "Tone");
    s[W_BAND2_KNOB + b] = create<KT_Wid>(
        "KT_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.05 -mx 0.5 -var %o -dat %o", x(9), y, var(band2[b]), dat);
    s[W_BAND2_TEXT + b] = create<KT_Wid>(kValueText, x(9), y + 33, "Band");
  }

  s[W_SPEAKER_CAPTION] = create<KT_Wid>("KT_Wid_Text -l %i -t %i -w 80 -h 14 -color 0x00C0C0C0 -text %s",
                                        X0 + W - 122, Y0 + 16, "Speaker");
  s[W_SPEAKER] = create<KT_Wid>(kButton, X0 + W - 51, Y0 + 11, static_cast<void*>(&speaker), self);
}

// The editor part of the stage switching.
void KT_Application::showSwitches() {
  auto enable = [](KT_Wid* w, int on) {
    if (w) KT_exec("%o -enabled %i", obj(w), on);
  };
  const int d = distortionState.on() ? 1 : 0;
  for (int i = 0; i < 20; ++i) enable(widgets[W_HEADINGS + i], d);
  for (int i = W_INOUT; i <= W_SPEAKER_CAPTION; ++i) enable(widgets[i], d);
  for (int b = 0; b < bands; ++b) {
    enable(widgets[W_STATE + b], d);
    const int on = d && state[b].on() ? 1 : 0;
    const int row[] = {W_TONE1_TEXT, W_TONE1_KNOB, W_BAND1_TEXT, W_BAND1_KNOB, W_COLOR_TEXT, W_COLOR_KNOB,
                       W_KNEE_TEXT,  W_KNEE_KNOB,  W_LEVEL_TEXT, W_LEVEL_KNOB, W_FBACK_TEXT, W_FBACK_KNOB,
                       W_ASYM,       W_TONE2_TEXT, W_TONE2_KNOB, W_BAND2_TEXT, W_BAND2_KNOB};
    for (int slot : row) enable(widgets[slot + b], on);
  }
}
