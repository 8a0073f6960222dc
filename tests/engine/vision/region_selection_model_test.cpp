#include <gtest/gtest.h>

#include "engine/vision/region_selection_model.h"

namespace ombrel::vision {
namespace {

engine::Rect Sel(const desktopRegionSelectionModel& m) {
  engine::Rect r;
  m.Selection(&r);
  return r;
}

void ExpectRect(const engine::Rect& r, int64_t x, int64_t y, int64_t w, int64_t h) {
  EXPECT_EQ(r.X, x);
  EXPECT_EQ(r.Y, y);
  EXPECT_EQ(r.Width, w);
  EXPECT_EQ(r.Height, h);
}

TEST(RegionSelectionModel, DrawingClampsAndFlips) {
  desktopRegionSelectionModel m(1920, 1080, "area", 0, nullptr);
  m.PointerDown(-20, 2000);
  m.PointerMove(-20, 2000);
  ExpectRect(Sel(m), 0, 1079, 1, 1);
  m.PointerUp();

  desktopRegionSelectionModel click(1920, 1080, "area", 0, nullptr);
  click.PointerDown(100, 100);
  click.PointerUp();
  EXPECT_FALSE(click.Selection(nullptr));

  desktopRegionSelectionModel d(1920, 1080, "area", 0, nullptr);
  d.PointerDown(100, 100);
  d.PointerMove(100, 100);
  ExpectRect(Sel(d), 100, 100, 1, 1);
  d.PointerMove(40, 160);
  ExpectRect(Sel(d), 40, 100, 60, 60);
}

TEST(RegionSelectionModel, GrabsEdgesCornersAndMoves) {
  struct Case {
    engine::Rect start;
    int64_t px, py, mx, my;
    desktopRegionDragMode mode;
    engine::Rect want;
  } cases[] = {
      {{100, 100, 10, 10}, 105, 105, 105, 105, desktopRegionDragMode::topLeft, {100, 100, 10, 10}},
      {{100, 100, 200, 100}, 95, 150, 290, 150, desktopRegionDragMode::left, {290, 100, 10, 100}},
      {{100, 100, 200, 100}, 200, 150, 2000, 150, desktopRegionDragMode::move, {1720, 100, 200, 100}},
      {{100, 100, 200, 100}, 302, 150, 302, 150, desktopRegionDragMode::right, {100, 100, 202, 100}},
      {{100, 100, 200, 100}, 500, 500, 600, 550, desktopRegionDragMode::drawing, {500, 500, 100, 50}},
  };
  for (const Case& c : cases) {
    desktopRegionSelectionModel m(1920, 1080, "area", 0, &c.start);
    m.PointerDown(c.px, c.py);
    EXPECT_EQ(m.dragMode(), c.mode) << c.px << "," << c.py;
    m.PointerMove(c.mx, c.my);
    engine::Rect r = Sel(m);
    ExpectRect(r, c.want.X, c.want.Y, c.want.Width, c.want.Height);
    m.PointerUp();
    EXPECT_EQ(m.dragMode(), desktopRegionDragMode::none);
  }
}

TEST(RegionSelectionModel, BudgetAndPixelMode) {
  engine::Rect fits{0, 0, 2000, 1000}, over{0, 0, 2001, 1000};
  EXPECT_FALSE(desktopRegionSelectionModel(4000, 4000, "area", 2000000, &fits).Oversized());
  EXPECT_TRUE(desktopRegionSelectionModel(4000, 4000, "area", 2000000, &over).Oversized());
  EXPECT_FALSE(desktopRegionSelectionModel(4000, 4000, "area", 0, &over).Oversized());

  desktopRegionSelectionModel px(100, 100, "pixel", 0, nullptr);
  px.PointerDown(150, 20);
  px.PointerMove(10, 10);
  ExpectRect(Sel(px), 99, 20, 1, 1);
  px.Reset();
  EXPECT_FALSE(px.Selection(nullptr));
}

}  // namespace
}  // namespace ombrel::vision
