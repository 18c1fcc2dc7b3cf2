// A pop-up menu: a column of items, one of them marked, shown by the window
// above everything else (KT_Win::openPopup) until a press chooses an item
// or falls outside. It draws itself at the window's scale (its texts from
// the module's glyph set), so it is as sharp as the rest of the editor.
//
//   KT_Wid_Menu menu;
//   menu.setItems({"Automatic", "100%"}, marked, &chosen, ctx);
//   menu.placeAt(x, y, window);   // near the press, inside the window
//   window.openPopup(&menu);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KT/KT/gui/KT_Wid.h"

class KT_API KT_Wid_Menu : public KT_Wid_Pic {
 public:
  static constexpr int32_t itemHeight = 18;
  static constexpr int32_t padding = 4;
  static constexpr int32_t defaultWidth = 150;

  // Told of the chosen item's index, on the editor thread, while the press
  // that chose it is handled.
  using Chosen = void (*)(void* context, int32_t index);

  ~KT_Wid_Menu() override;

  // Items from the top, the one marked (-1 for none).
  void setItems(std::vector<std::string> items, int32_t marked, Chosen chosen, void* context);
  // Puts the menu's top-left at (x, y), moved so that it stays inside a
  // window of the given size.
  void placeAt(int32_t x, int32_t y, int32_t windowWidth, int32_t windowHeight);

  const std::vector<std::string>& items() const { return items_; }
  int32_t marked() const { return marked_; }
  // The item under the pointer, -1 for none.
  int32_t hot() const { return hot_; }
  // The item at a point in the menu's own coordinates, -1 for none.
  int32_t itemAt(int32_t x, int32_t y) const;

  void draw(KT_Pic_Base<KT_Pix_A32>& target, int32_t x, int32_t y, const KT_Rect& s) override;
  void mouseMove(int32_t x, int32_t y) override;
  void mouseDown(int32_t x, int32_t y) override;

 private:
  void render(int32_t scale);

  std::vector<std::string> items_;
  int32_t marked_ = -1;
  int32_t hot_ = -1;
  Chosen chosen_ = nullptr;
  void* context_ = nullptr;
  int32_t renderedScale_ = 0;
  int32_t renderedHot_ = -2;
};
