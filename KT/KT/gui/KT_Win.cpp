#include "KT/KT/gui/KT_Win.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <typeinfo>

#include "KT/KT/gui/KT_Wid.h"
#include "KT/KT/gui/KT_Wid_Butt.h"
#include "KT/KT/gui/KT_Wid_Knob.h"

namespace {

KT_Rect intersect(const KT_Rect& a, const KT_Rect& b) {
  return KT_Rect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
}

bool isEmpty(const KT_Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Highlight (f > 1) or fade (f < 1) of one pixel: the alpha takes the factor
// while it fits; beyond 255 the colour takes it instead.
void scalePixel(KT_Pix_A32& p, double f) {
  const double a = p.a * f;
  if (a <= 255.0) {
    p.a = static_cast<uint8_t>(a);
    return;
  }
  const float ff = static_cast<float>(f);
  auto scale = [ff](uint8_t c) {
    const float v = static_cast<float>(c) * ff;
    return static_cast<uint8_t>(v > 255.0f ? 255.0f : v);
  };
  p.r = scale(p.r);
  p.g = scale(p.g);
  p.b = scale(p.b);
}

// Only these two exact classes take the pointer's hover.
bool takesHover(const KT_Wid* w) {
  return w && (typeid(*w) == typeid(KT_Wid_Knob) || typeid(*w) == typeid(KT_Wid_Butt));
}

}  // namespace

KT_Win::KT_Win(int32_t width_, int32_t height_)
    : width(width_),
      height(height_),
      cols(width_ > 0 ? (width_ - 1) / cellSize + 1 : 0),
      rows(height_ > 0 ? (height_ - 1) / cellSize + 1 : 0),
      editor_(KT_thread_self()) {
  cells = new KT_Chain[static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows)];
  back.resize(cellSize, cellSize);
  scratch.resize(cellSize, cellSize);
  if (back.pixels) std::memset(static_cast<void*>(back.pixels), 0, sizeof(KT_Pix_A32) * cellSize * cellSize);
}

KT_Win::~KT_Win() {
  while (KT_Chain_Item* item = widgets.first()) {
    if (widgets.isEnd(item)) break;
    detachHere(static_cast<KT_Wid*>(item->data));
  }
  delete[] cells;
}

void KT_Win::repaint(const KT_Rect&) {}
void KT_Win::requestRepaint(const KT_Rect&) {}

bool KT_Win::scaleChanging(int32_t) { return true; }

bool KT_Win::setScale(int32_t percent) {
  if (!KT_scale::valid(percent)) return false;
  if (percent == scale()) return true;
  std::unique_lock<std::mutex> lock(paint_);
  const int32_t old = scale();
  const int32_t cell = KT_scale::toDevice(cellSize, percent);
  bool ok = back.resize(cell, cell) && scratch.resize(cell, cell);
  if (ok) {
    std::memset(static_cast<void*>(back.pixels), 0, sizeof(KT_Pix_A32) * static_cast<std::size_t>(cell) * cell);
    scale_.store(percent, std::memory_order_release);
    ok = scaleChanging(percent);
  }
  if (ok) {
    lock.unlock();
    scaleChanged();
    return true;
  }
  // Back to where it was; what could not grow before can shrink again.
  const int32_t was = KT_scale::toDevice(cellSize, old);
  back.resize(was, was);
  scratch.resize(was, was);
  scale_.store(old, std::memory_order_release);
  scaleChanging(old);
  return false;
}

void KT_Win::runOnEditorThread(void (*fn)(void*), void* context) { fn(context); }

void KT_Win::detachHere(KT_Wid* wid) {
  if (captured == wid) captured = nullptr;
  if (hovered == wid) hovered = nullptr;
  if (popup_ == wid) popup_ = nullptr;
  wid->setWindow(nullptr);
  widgets.remove(&wid->link);
  for (int32_t i = 0; i < wid->cellCount; ++i) {
    KT_Win_CellLink& c = wid->cells[i];
    if (c.cell) c.cell->remove(&c.item);
  }
  delete[] wid->cells;
  wid->cells = nullptr;
  wid->cellCount = 0;
}

void KT_Win::attachHere(KT_Wid* wid) {
  widgets.insert(&wid->link);
  // Cell range of the rectangle, cut to the grid: a widget reaching outside
  // the window must not index outside it.
  const int32_t c0 = std::max(wid->l / cellSize, 0);
  const int32_t c1 = std::min(static_cast<int32_t>((static_cast<int64_t>(wid->l) + wid->w - 1) / cellSize), cols - 1);
  const int32_t r0 = std::max(wid->t / cellSize, 0);
  const int32_t r1 = std::min(static_cast<int32_t>((static_cast<int64_t>(wid->t) + wid->h - 1) / cellSize), rows - 1);
  int32_t n = 0;
  if (c1 >= c0 && r1 >= r0) n = (c1 - c0 + 1) * (r1 - r0 + 1);
  wid->cells = n > 0 ? new (std::nothrow) KT_Win_CellLink[static_cast<std::size_t>(n)] : nullptr;
  if (!wid->cells) n = 0;
  int32_t k = 0;
  for (int32_t r = r0; r <= r1 && k < n; ++r) {
    for (int32_t c = c0; c <= c1; ++c) {
      KT_Win_CellLink& link = wid->cells[k++];
      link.item.data = wid;
      link.cell = &cells[r * cols + c];
      link.cell->insert(&link.item);
    }
  }
  wid->cellCount = n;
  wid->setWindow(this);
  wid->attached();
}

void KT_Win::attach(KT_Win* win, KT_Wid* wid) {
  if (!wid) return;
  struct Job {
    KT_Win* win;
    KT_Wid* wid;
  } job{nullptr, wid};
  KT_Win* old = wid->window();
  if (old == win) return;  // a second set of cell links would draw it twice
  if (old) {
    job.win = old;
    old->runOnEditorThread([](void* p) {
      auto* j = static_cast<Job*>(p);
      j->win->detachHere(j->wid);
    }, &job);
  }
  if (!win) return;
  job.win = win;
  win->runOnEditorThread([](void* p) {
    auto* j = static_cast<Job*>(p);
    j->win->attachHere(j->wid);
  }, &job);
}

KT_Wid* KT_Win::widgetAt(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
  const KT_Chain& cell = cells[(y / cellSize) * cols + x / cellSize];
  // From the most recently attached: a later widget covers earlier ones.
  for (KT_Chain_Item* item = cell.tail.prev; item != &cell.head; item = item->prev) {
    auto* wid = static_cast<KT_Wid*>(item->data);
    if (!wid->vis) continue;
    if (x < wid->l || x >= int64_t{wid->l} + wid->w || y < wid->t || y >= int64_t{wid->t} + wid->h) continue;
    if (wid->hitTest(x - wid->l, y - wid->t)) return wid;
  }
  return nullptr;
}

void KT_Win::hover(int32_t x, int32_t y) {
  if (width <= 0 || height <= 0) return;
  x = std::clamp(x, 0, width - 1);
  y = std::clamp(y, 0, height - 1);
  KT_Wid* found = widgetAt(x, y);
  if (!takesHover(found)) found = nullptr;
  if (found == hovered) return;
  KT_Wid* old = hovered;
  hovered = found;
  if (old) repaint(old->rect());
  if (found) repaint(found->rect());
}

void KT_Win::mouseMove(int32_t x, int32_t y) {
  if (popup_) {
    popup_->mouseMove(x - popup_->l, y - popup_->t);
    return;
  }
  if (captured) {
    captured->mouseMove(x - captured->l, y - captured->t);
  } else {
    hover(x, y);
  }
}

void KT_Win::mousePress(int32_t x, int32_t y) {
  if (popup_) {
    // A press inside the pop-up is its choice; any press ends it.
    KT_Wid* p = popup_;
    const KT_Rect r = p->rect();
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) p->mouseDown(x - p->l, y - p->t);
    if (popup_ == p) closePopup();
    return;
  }
  // The press goes to the widget hovered at the last movement.
  if (hovered && hovered->enabled) {
    captured = hovered;
    edit(captured, true);
    captured->mouseDown(x - captured->l, y - captured->t);
  }
}

void KT_Win::mouseRelease() {
  KT_Wid* wid = captured;
  captured = nullptr;
  if (wid) {
    wid->mouseUp();
    edit(wid, false);
  }
}

KT_Wid* KT_Win::editableAt(int32_t x, int32_t y) const {
  KT_Wid* wid = widgetAt(x, y);
  return wid && wid->enabled && takesHover(wid) ? wid : nullptr;
}

void KT_Win::mouseWheel(int32_t x, int32_t y, int32_t steps) {
  // A drag in progress keeps the pointer's edit to itself.
  if (captured || popup_ || steps == 0) return;
  if (KT_Wid* wid = editableAt(x, y)) {
    edit(wid, true);
    wid->wheel(steps);
    edit(wid, false);
  }
}

void KT_Win::mouseDoubleClick(int32_t x, int32_t y) {
  // The second press has been delivered as a press already; the reset is
  // an edit of its own once that press is released.
  if (popup_) return;
  KT_Wid* wid = captured ? captured : editableAt(x, y);
  if (!wid) return;
  if (captured) mouseRelease();
  edit(wid, true);
  wid->doubleClick();
  edit(wid, false);
}

void KT_Win::mouseLeave() {
  // Out of the window nothing in the pop-up is under the pointer.
  if (popup_) popup_->mouseMove(-1, -1);
  mouseRelease();
}

void KT_Win::mouseContext(int32_t x, int32_t y) {
  if (popup_) {
    closePopup();
    return;
  }
  if (captured) return;  // a drag keeps the pointer
  if (contextListener_) contextListener_(contextContext_, x, y);
}

bool KT_Win::keyPress(int32_t key, uint32_t modifiers) {
  // A drag in progress keeps its edit to itself.
  if (captured) return false;
  return keyListener_ && keyListener_(keyContext_, key, modifiers);
}

void KT_Win::openPopup(KT_Wid* popup) {
  if (!popup) return;
  if (popup_) closePopup();
  // Nothing beneath shows the pointer's highlight while the pop-up has it.
  if (KT_Wid* old = hovered) {
    hovered = nullptr;
    repaint(old->rect());
  }
  attach(this, popup);
  popup_ = popup;
  repaint(popup->rect());
}

void KT_Win::closePopup() {
  KT_Wid* p = popup_;
  if (!p) return;
  popup_ = nullptr;
  const KT_Rect r = p->rect();
  attach(nullptr, p);
  repaint(r);
}

void KT_Win::composeWidget(KT_Wid* wid, const KT_Rect& clip, int32_t cellLeft, int32_t cellTop, int32_t sc) {
  const KT_Rect whole = wid->rect();
  if (isEmpty(intersect(whole, clip))) return;
  // In device pixels from here: the part of the widget inside the clip, in
  // the widget's own device coordinates (s) and in the cell (dx, dy).
  const KT_Rect dev = KT_scale::toDevice(whole, sc);
  const KT_Rect part = intersect(dev, KT_scale::toDevice(clip, sc));
  if (isEmpty(part)) return;
  const KT_Rect s{part.left - dev.left, part.top - dev.top, part.right - dev.left, part.bottom - dev.top};
  const int32_t dx = part.left - cellLeft;
  const int32_t dy = part.top - cellTop;
  if (wid->enabled && wid != hovered) {
    if (wid->vis) wid->draw(back, dx, dy, s);
    return;
  }
  const int32_t sw = s.width();
  const int32_t sh = s.height();
  for (int32_t y = dy; y < dy + sh; ++y) {
    std::memset(static_cast<void*>(scratch.row(y) + dx), 0, sizeof(KT_Pix_A32) * static_cast<std::size_t>(sw));
  }
  if (wid->vis) wid->draw(scratch, dx, dy, s);
  const double f = wid->enabled ? 1.5 : 0.4;
  for (int32_t y = dy; y < dy + sh; ++y) {
    KT_Pix_A32* p = scratch.row(y) + dx;
    for (int32_t x = 0; x < sw; ++x) scalePixel(p[x], f);
  }
  blend(scratch, back, dx, dy, KT_Rect{dx, dy, dx + sw, dy + sh});
}

bool KT_Win::compose(const KT_Rect& r, KT_Pic_Base<KT_Pix_A32>& target) {
  // A timed wait by polling: the lock is hardly ever contended, and a
  // plain mutex keeps every thread checker able to follow it.
  std::unique_lock<std::mutex> lock(paint_, std::try_to_lock);
  if (!lock.owns_lock()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(paintWaitMs);
    while (!lock.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (!back.pixels || !scratch.pixels || !target.pixels || isEmpty(r)) return true;
  const int32_t sc = scale();
  const int32_t r0 = std::max(r.top / cellSize, 0);
  const int32_t r1 = std::min((r.bottom - 1) / cellSize, rows - 1);
  const int32_t c0 = std::max(r.left / cellSize, 0);
  const int32_t c1 = std::min((r.right - 1) / cellSize, cols - 1);
  for (int32_t row = r1; row >= r0; --row) {
    for (int32_t col = c0; col <= c1; ++col) {
      const KT_Rect cell{cellSize * col, cellSize * row, cellSize * (col + 1), cellSize * (row + 1)};
      const KT_Rect q = intersect(cell, r);
      if (isEmpty(q)) continue;
      const KT_Rect devCell = KT_scale::toDevice(cell, sc);
      for (KT_Wid* wid : cells[row * cols + col].items<KT_Wid>()) composeWidget(wid, q, devCell.left, devCell.top, sc);
      // Plain copy of the clip, cut to the target.
      const KT_Rect out = intersect(KT_scale::toDevice(q, sc), KT_Rect{0, 0, target.width, target.height});
      if (isEmpty(out)) continue;
      for (int32_t y = out.top; y < out.bottom; ++y) {
        std::memcpy(static_cast<void*>(target.row(y) + out.left), back.row(y - devCell.top) + (out.left - devCell.left),
                    sizeof(KT_Pix_A32) * static_cast<std::size_t>(out.width()));
      }
    }
  }
  return true;
}
