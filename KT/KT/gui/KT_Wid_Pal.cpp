#include "KT/KT/gui/KT_Wid_Pal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "KT/KT/gui/KT_Win.h"
#include "KT/KT_cfuncs.h"
#include "KT/KT_convert.h"

namespace {

constexpr KT_Wid_Pal_Line::Box kEmptyBox{2147483647, 2147483647, 0, 0};

uint8_t byteOf(uint32_t word, int index) { return static_cast<uint8_t>(word >> (8 * index)); }

// The word with its index byte and its alpha byte cleared.
uint32_t keyOf(uint32_t word, int ch) { return word & ~(0xFFu << (8 * ch)) & 0x00FFFFFFu; }

}  // namespace

KT_Wid_Pal_Line::KT_Wid_Pal_Line() { std::fill(std::begin(boxes), std::end(boxes), kEmptyBox); }

KT_Wid_Pal::~KT_Wid_Pal() { KT_Win::attach(nullptr, this); }

void KT_Wid_Pal::lock() {
  while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
bool KT_Wid_Pal::tryLock() { return !busy_.test_and_set(std::memory_order_acquire); }
void KT_Wid_Pal::unlock() { busy_.clear(std::memory_order_release); }

void KT_Wid_Pal::prepareScaled(int32_t sc) {
  scaledFor = sc;
  scaledSource_.clear();
  KT_gui::bindScaled(scaledPicture, res, sc);
  if (scaledPicture.empty() || templ.empty() || !scaledShown_.resize(scaledPicture.width, scaledPicture.height)) return;
  std::unordered_map<uint32_t, int32_t> first;
  const int32_t n1 = templ.width * templ.height;
  for (int32_t i = n1 - 1; i >= 0; --i) {
    if (templ.pixels[i].a) first[templ.pixels[i].word() & 0x00FFFFFFu] = i;
  }
  const int32_t n = scaledPicture.width * scaledPicture.height;
  scaledSource_.assign(static_cast<std::size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    const KT_Pix_A32 p = scaledPicture.pixels[i];
    if (!p.a) continue;
    const auto it = first.find(p.word() & 0x00FFFFFFu);
    if (it != first.end()) scaledSource_[static_cast<std::size_t>(i)] = it->second;
  }
}

void KT_Wid_Pal::showScaled(const KT_Rect& s) {
  const int32_t w2 = scaledPicture.width;
  const int32_t x0 = std::max(s.left, 0), x1 = std::min(s.right, w2);
  const int32_t y0 = std::max(s.top, 0), y1 = std::min(s.bottom, scaledPicture.height);
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t i = y * w2 + x;
      const KT_Pix_A32 p = scaledPicture.pixels[i];
      const int32_t q = scaledSource_[static_cast<std::size_t>(i)];
      if (q < 0 || q >= picture.width * picture.height) {
        scaledShown_.pixels[i] = p;
        continue;
      }
      // The shown alpha at 100 is the colour's times the template's there.
      KT_Pix_A32 c = picture.pixels[q];
      const int32_t ta = templ.pixels[q].a;
      c.a = static_cast<uint8_t>(ta == 255 ? c.a * p.a / 255 : std::min(255, c.a * p.a / std::max(ta, 1)));
      scaledShown_.pixels[i] = c;
    }
  }
}

void KT_Wid_Pal::draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) {
  const int32_t sc = drawScale();
  if (sc != KT_scale::normal && scaledFor != sc) prepareScaled(sc);
  lock();
  const bool changed = applyPending();
  if (sc == KT_scale::normal) {
    blend(picture, target, x, y, s);
  } else if (!scaledSource_.empty()) {
    showScaled(s);
    blend(scaledShown_, target, x, y, s);
  } else {
    KT_gui::blendEnlarged(picture, target, x, y, s, sc);
  }
  unlock();
  // Parts of the meter composed before the change show the old picture.
  if (changed) {
    if (KT_Win* win = window()) win->requestRepaint(rect());
  }
}

void KT_Wid_Pal::remember(KT_Wid_Pal_Line* ln) {
  for (auto& slot : seen_) {
    KT_Wid_Pal_Line* cur = slot.load(std::memory_order_acquire);
    if (cur == ln) return;
    if (!cur && slot.compare_exchange_strong(cur, ln, std::memory_order_acq_rel)) return;
    if (cur == ln) return;
  }
}

bool KT_Wid_Pal::applyPending() {
  bool changed = false;
  for (auto& slot : seen_) {
    KT_Wid_Pal_Line* ln = slot.load(std::memory_order_acquire);
    if (ln && ln->pending.exchange(false, std::memory_order_acq_rel)) {
      paint(*ln, ln->pendingLevel.load(std::memory_order_relaxed));
      changed = true;
    }
  }
  return changed;
}

void KT_Wid_Pal::level(float v, bool noRedraw) {
  KT_Wid_Pal_Line* ln = line();
  if (!ln) return;
  if (tryLock()) {
    // This level is newer than one left for the editor thread.
    ln->pending.store(false, std::memory_order_relaxed);
    paint(*ln, v);
    unlock();
  } else {
    // The editor thread is drawing the meter: it applies this level.
    ln->pendingLevel.store(v, std::memory_order_relaxed);
    ln->pending.store(true, std::memory_order_release);
    remember(ln);
  }
  if (!noRedraw && window()) redraw();
}

void KT_Wid_Pal::prepare(KT_Wid_Pal_Line& ln) {
  for (int32_t y = templ.height - 1; y >= 0; --y) {
    const KT_Pix_A32* row = templ.row(y);
    for (int32_t x = 0; x < templ.width; ++x) {
      const uint32_t p = row[x].word();
      const int32_t k = byteOf(p, ln.ch);
      if (k < ln.mn || k > ln.mx || keyOf(p, ln.ch) != ln.cg) continue;
      KT_Wid_Pal_Line::Box& b = ln.boxes[k];
      b.minY = std::min(b.minY, y);
      b.maxY = std::max(b.maxY, y);
      b.minX = std::min(b.minX, x);
      b.maxX = std::max(b.maxX, x);
    }
  }
  ln.prepared = 1;
}

void KT_Wid_Pal::paint(KT_Wid_Pal_Line& ln, float v) {
  if (!ln.prepared) {
    prepare(ln);
    // Paint the whole bar unlit first: from the top down to the first segment.
    ln.level = 1.0f;
    paint(ln, 0.0f);
  }
  // A level that is not a number shows as 0.
  if (std::isnan(v)) v = 0.0f;
  const int64_t n = int64_t{ln.mx} - ln.mn + 1;
  const int32_t start = KT_truncate_int32(static_cast<double>(n) * ln.level + ln.mn);
  const float e = static_cast<float>(static_cast<double>(n) * v + ln.mn);
  const int32_t end = KT_truncate_int32(e);
  const float d = e - static_cast<float>(end);
  const bool rising = end > start;
  ln.level = v;
  // Only numbers 0 to 255 have boxes; the segments are disjoint, so the
  // range is visited in one direction and never beyond the boxes.
  const int32_t lo = std::max(std::min(start, end), 0);
  const int32_t hi = std::min(std::max(start, end), 255);
  const KT_Pix_A32 bg = KT_Pix_A32::ofWord(ln.bg);
  const float span = static_cast<float>(int64_t{ln.mx} - ln.mn);
  for (int32_t i = lo; i <= hi; ++i) {
    const KT_Wid_Pal_Line::Box& b = ln.boxes[i];
    if (b.minX > b.maxX || b.minY > b.maxY) continue;
    const float frac = static_cast<float>(int64_t{i} - ln.mn) / span;
    const KT_Pix_A32 lit = KT_Pix_A32::ofWord(frac < ln.rl ? ln.fg : ln.rg);
    KT_Pix_A32 c = rising ? lit : bg;
    if (i == end) {
      auto mix = [d](uint8_t from, uint8_t to) {
        const double m = (1.0 - d) * from + static_cast<double>(d) * to;
        return static_cast<uint8_t>(std::clamp(m, 0.0, 255.0));
      };
      c = KT_Pix_A32{mix(bg.b, lit.b), mix(bg.g, lit.g), mix(bg.r, lit.r), mix(bg.a, lit.a)};
    }
    const int32_t x1 = std::min({b.maxX, templ.width - 1, picture.width - 1});
    const int32_t y1 = std::min({b.maxY, templ.height - 1, picture.height - 1});
    for (int32_t y = b.minY; y <= y1; ++y) {
      const KT_Pix_A32* src = templ.row(y);
      KT_Pix_A32* dst = picture.row(y);
      for (int32_t x = b.minX; x <= x1; ++x) {
        const uint32_t p = src[x].word();
        // The range is checked here too: mn and mx may change after the boxes were made.
        if (byteOf(p, ln.ch) != i || i < ln.mn || i > ln.mx || keyOf(p, ln.ch) != ln.cg) continue;
        KT_Pix_A32 out = c;
        out.a = static_cast<uint8_t>(c.a * src[x].a / 255);
        dst[x] = out;
      }
    }
  }
}

// --- options ---

namespace {

KT_Wid_Pal_Line* currentLine(KT_Object* o) {
  KT_Wid_Pal* m = KT_subject<KT_Wid_Pal>(o);
  return m ? m->line() : nullptr;
}

KT_value wordField(KT_Object* o, KT_value v, uint32_t KT_Wid_Pal_Line::*field) {
  KT_Wid_Pal_Line* ln = currentLine(o);
  if (!ln) return KT_EMPTY;
  if (v.given()) ln->*field = static_cast<uint32_t>(KT_int_argument(v));
  return KT_value::ofInt(static_cast<int32_t>(ln->*field));
}

KT_value intField(KT_Object* o, KT_value v, int32_t KT_Wid_Pal_Line::*field) {
  KT_Wid_Pal_Line* ln = currentLine(o);
  if (!ln) return KT_EMPTY;
  if (v.given()) ln->*field = KT_int_argument(v);
  return KT_value::ofInt(ln->*field);
}

}  // namespace

KT_value KT_Wid_Pal::m_res(KT_Object* o, KT_value v) {
  auto* m = KT_subject<KT_Wid_Pal>(o);
  if (!m) return KT_EMPTY;
  if (v.type == KT_TYPE_STRING && v.asString()) {
    KT_gui::setString(m->res, v.asString());
    m->scaledFor = 0;
    std::size_t size = 0;
    const unsigned char* data = KT_resource(m->res, &size);
    if (data) m->templ.map(data, size);
    m->lock();
    if (m->picture.width != m->templ.width || m->picture.height != m->templ.height || !m->picture.owned()) {
      m->picture.resize(m->templ.width, m->templ.height);
    }
    if (m->picture.pixels && m->templ.pixels) {
      std::memcpy(static_cast<void*>(m->picture.pixels), m->templ.pixels,
                  sizeof(KT_Pix_A32) * static_cast<std::size_t>(m->templ.width) * static_cast<std::size_t>(m->templ.height));
    }
    m->unlock();
  }
  return KT_value::ofString(m->res);
}

KT_value KT_Wid_Pal::m_mn(KT_Object* o, KT_value v) { return intField(o, v, &KT_Wid_Pal_Line::mn); }
KT_value KT_Wid_Pal::m_mx(KT_Object* o, KT_value v) { return intField(o, v, &KT_Wid_Pal_Line::mx); }
KT_value KT_Wid_Pal::m_bg(KT_Object* o, KT_value v) { return wordField(o, v, &KT_Wid_Pal_Line::bg); }
KT_value KT_Wid_Pal::m_fg(KT_Object* o, KT_value v) { return wordField(o, v, &KT_Wid_Pal_Line::fg); }
KT_value KT_Wid_Pal::m_rg(KT_Object* o, KT_value v) { return wordField(o, v, &KT_Wid_Pal_Line::rg); }
KT_value KT_Wid_Pal::m_cg(KT_Object* o, KT_value v) { return wordField(o, v, &KT_Wid_Pal_Line::cg); }

KT_value KT_Wid_Pal::m_rl(KT_Object* o, KT_value v) {
  KT_Wid_Pal_Line* ln = currentLine(o);
  if (!ln) return KT_EMPTY;
  if (v.given()) ln->rl = static_cast<float>(v.asNumber());
  return KT_value::ofReal(ln->rl);
}

KT_value KT_Wid_Pal::m_ch(KT_Object* o, KT_value v) {
  static const char* const names[3] = {"b", "g", "r"};
  KT_Wid_Pal_Line* ln = currentLine(o);
  if (!ln) return KT_EMPTY;
  if (v.type == KT_TYPE_STRING && v.asString()) {
    switch (v.asString()[0]) {
      case 'b': ln->ch = 0; break;
      case 'g': ln->ch = 1; break;
      case 'r': ln->ch = 2; break;
      default: break;
    }
    ln->cg = keyOf(ln->cg, ln->ch);
  }
  return KT_value::ofString(names[std::clamp(ln->ch, 0, 2)]);
}

KT_value KT_Wid_Pal::m_ln(KT_Object* o, KT_value v) {
  auto* m = KT_subject<KT_Wid_Pal>(o);
  if (!m) return KT_EMPTY;
  if (v.given()) m->line_.store(reinterpret_cast<KT_Wid_Pal_Line*>(v.value), std::memory_order_release);
  return KT_value::ofObject(m->line());
}

KT_value KT_Wid_Pal::m_level(KT_Object* o, KT_value v) {
  auto* m = KT_subject<KT_Wid_Pal>(o);
  if (m && (v.type == KT_TYPE_REAL || v.type == KT_TYPE_INT)) m->level(static_cast<float>(v.asNumber()), false);
  return KT_EMPTY;
}

const KT_Descriptor KT_Wid_Pal_descriptor[] = {
    KT_Option::create(&KT_create<KT_Wid_Pal>),
    KT_Option::option("res", &KT_Wid_Pal::m_res),
    KT_Option::option("mn", &KT_Wid_Pal::m_mn),
    KT_Option::option("rl", &KT_Wid_Pal::m_rl),
    KT_Option::option("mx", &KT_Wid_Pal::m_mx),
    KT_Option::option("bg", &KT_Wid_Pal::m_bg),
    KT_Option::option("fg", &KT_Wid_Pal::m_fg),
    KT_Option::option("rg", &KT_Wid_Pal::m_rg),
    KT_Option::option("cg", &KT_Wid_Pal::m_cg),
    KT_Option::option("ch", &KT_Wid_Pal::m_ch),
    KT_Option::option("ln", &KT_Wid_Pal::m_ln),
    KT_Option::option("level", &KT_Wid_Pal::m_level),
    KT_Option::end(KT_Wid_descriptor),
};
