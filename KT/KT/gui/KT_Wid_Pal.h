// The level meter: bars drawn entirely in a template picture. Every
// template pixel of a segment holds the segment's number in one channel
// (ch) and the bar's key (cg) in the others; the meter finds each segment's
// pixels once and then recolours only the segments a level change crosses.
//
// At another scale the meter shows the template drawn for it (scaledPicture),
// each of its segment pixels in the colour that the same segment has at 100:
// the bars keep their state in the 100 picture alone, whatever the scale.
//
// Threads: level and m_ln may be called from the audio thread. They never
// block, allocate or call the platform: when the editor thread is drawing
// the meter at that moment the level is left for it to apply, and the
// repaint goes to the editor thread (KT_Win::requestRepaint).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"

// One bar of a meter. A plain record owned by the application.
struct KT_API KT_Wid_Pal_Line {
  struct Box {
    int32_t minX, minY, maxX, maxY;  // inclusive; empty while minX > maxX
  };

  uint32_t bg = 0;  // unlit segment
  uint32_t cg = 0;  // key of the line's template pixels
  uint32_t fg = 0;  // lit segment below the threshold
  uint32_t rg = 0;  // lit segment at or above the threshold
  int32_t ch = 0;   // byte holding the segment number: 0 blue, 1 green, 2 red
  float level = 0.0f;
  float rl = 0.0f;  // threshold, as a fraction of the range
  int32_t mn = 0;
  int32_t mx = 0;
  uint8_t prepared = 0;
  Box boxes[256];

  // A level the audio thread could not paint, for the editor thread.
  std::atomic<float> pendingLevel{0.0f};
  std::atomic<bool> pending{false};

  KT_Wid_Pal_Line();
  KT_Wid_Pal_Line(const KT_Wid_Pal_Line&) = delete;
  KT_Wid_Pal_Line& operator=(const KT_Wid_Pal_Line&) = delete;
};

class KT_API KT_Wid_Pal : public KT_Wid_Pic {
 public:
  KT_Pic<> templ;  // the template, bound to the resource; only read

  ~KT_Wid_Pal() override;

  KT_Wid_Pal_Line* line() const { return line_.load(std::memory_order_acquire); }

  void draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) override;

  // Shows level v on the current line; without noRedraw the meter is shown
  // again at once (on the editor thread) or soon (from any other thread).
  void level(float v, bool noRedraw);

  // Option "ln": makes the given line current. Safe on the audio thread.
  static KT_value m_ln(KT_Object*, KT_value);

  static KT_value m_res(KT_Object*, KT_value);
  static KT_value m_mn(KT_Object*, KT_value);
  static KT_value m_rl(KT_Object*, KT_value);
  static KT_value m_mx(KT_Object*, KT_value);
  static KT_value m_bg(KT_Object*, KT_value);
  static KT_value m_fg(KT_Object*, KT_value);
  static KT_value m_rg(KT_Object*, KT_value);
  static KT_value m_cg(KT_Object*, KT_value);
  static KT_value m_ch(KT_Object*, KT_value);
  static KT_value m_level(KT_Object*, KT_value);

 private:
  static constexpr int kSeen = 8;

  // The shown picture for the scale, from the template drawn for it: its
  // pixels that a pixel of the 100 template has the colour of (the same
  // segment of the same bar) take that pixel's shown colour.
  void prepareScaled(int32_t scale);
  void showScaled(const KT_Rect& s);
  KT_Pic<> scaledShown_;
  std::vector<int32_t> scaledSource_;  // per pixel of the scaled template: the 100 pixel, or -1

  void lock();
  bool tryLock();
  void unlock();
  void paint(KT_Wid_Pal_Line& line, float v);
  void prepare(KT_Wid_Pal_Line& line);
  bool applyPending();
  void remember(KT_Wid_Pal_Line* line);

  std::atomic<KT_Wid_Pal_Line*> line_{nullptr};
  // Held while the shown picture or a line is read or written.
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  // Lines that have had a level deferred.
  std::atomic<KT_Wid_Pal_Line*> seen_[kSeen] = {};
};

KT_API extern const KT_Descriptor KT_Wid_Pal_descriptor[];
