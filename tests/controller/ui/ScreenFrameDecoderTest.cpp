// The controller's fallback frames decode off the UI thread, once each: a
// view asking for the picture never waits for a decode, a frame that does not
// decode leaves the last picture up and is not tried again however often the
// model changes, and frames arriving during a decode are skipped to the latest.
// A picture stretched over an item is scaled elsewhere too, once per picture
// and size, and a decoded raster becomes an image without a copy.
#include "controller/ui/ScreenFrameImage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <QQuickItem>
#include <memory>

#include "controller/model/VantrelAppModel.h"
#include "controller/ui/AppModelObject.h"
#include "platform/media/Jpeg.h"
#include "tests/agent/ui/OffscreenApplication.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel {
namespace {

Bytes frameOf(int width, int height, std::uint8_t red) {
  auto jpeg = encodeJPEG(RasterImage::filled(width, height, red, 20, 20), 0.8);
  EXPECT_TRUE(jpeg);
  return jpeg.value_or(Bytes{});
}

// A header declaring 8192 x 8192 pixels with its data cut off.
Bytes cutOffHugeFrame() {
  Bytes jpeg = frameOf(64, 64, 10);
  for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0x20, jpeg[i + 6] = 0, jpeg[i + 7] = 0x20, jpeg[i + 8] = 0;
      jpeg.resize(i + 200);
      break;
    }
  }
  return jpeg;
}

class ScreenFrameDecoderTest : public ::testing::Test {
 protected:
  ScreenFrameDecoderTest() {
    harness_.make();
    app_ = std::make_unique<AppModelObject>(harness_.shared());
  }
  ScreenFrameDecoder& decoder() { return ScreenFrameDecoder::of(*app_); }
  void show(Bytes jpeg) { harness_.model().preview().latestScreenFrameData.set(std::move(jpeg)); }
  // Runs the main actor until no decode is in flight for the model's bytes.
  bool settle() {
    return harness_.runUntil([&] {
      QCoreApplication::processEvents();
      (void)decoder().picture();
      return !decoder().decoding();
    });
  }

  QApplication& application_ = test::offscreenApplication();
  test::ControllerHarness harness_;
  std::unique_ptr<AppModelObject> app_;
  int decodedSignals_ = 0;
};

TEST_F(ScreenFrameDecoderTest, APictureIsNeverWaitedForAndARefusedFrameKeepsTheLastOneWithoutARetry) {
  QObject::connect(&decoder(), &ScreenFrameDecoder::decoded, [this] { ++decodedSignals_; });
  show(frameOf(320, 200, 200));
  // Asked at once: the decode runs elsewhere and lands on a later turn.
  EXPECT_TRUE(decoder().picture().image.isNull());
  ASSERT_TRUE(settle());
  EXPECT_EQ(decodedSignals_, 1);
  const QImage first = decoder().picture().image;
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.size(), QSize(320, 200));
  EXPECT_TRUE(decoder().picture().darkRatio.has_value());

  // The hostile frame: the last picture stays while it decodes and after.
  show(cutOffHugeFrame());
  EXPECT_EQ(decoder().picture().image.cacheKey(), first.cacheKey());
  EXPECT_EQ(decoder().decodesStarted(), 2u);
  ASSERT_TRUE(settle());
  EXPECT_EQ(decoder().picture().image.cacheKey(), first.cacheKey());
  EXPECT_EQ(decodedSignals_, 1) << "a refused frame announces no new picture";
  // Many model changes later (the watchdog's, the status line's), the
  // refused bytes were decoded once.
  for (int i = 0; i < 50; ++i) {
    harness_.model().lastMessage.set("round " + std::to_string(i));
    harness_.poll();
    QCoreApplication::processEvents();
    EXPECT_EQ(decoder().picture().image.cacheKey(), first.cacheKey());
  }
  EXPECT_EQ(decoder().decodesStarted(), 2u);

  // A good frame after it shows; a dropped frame shows nothing.
  show(frameOf(160, 100, 30));
  ASSERT_TRUE(settle());
  EXPECT_EQ(decoder().decodesStarted(), 3u);
  EXPECT_EQ(decoder().picture().image.size(), QSize(160, 100));
  harness_.model().preview().latestScreenFrameData.set(std::nullopt);
  EXPECT_TRUE(decoder().picture().image.isNull());
}

TEST_F(ScreenFrameDecoderTest, FramesArrivingDuringADecodeAreSkippedToTheLatest) {
  QObject::connect(&decoder(), &ScreenFrameDecoder::decoded, [this] { ++decodedSignals_; });
  show(frameOf(640, 400, 1));
  (void)decoder().picture();
  // Three more frames before the main actor turns: the first is in flight,
  // the next two are seen, only the last of them is decoded.
  for (std::uint8_t red : {50, 100, 150}) {
    show(frameOf(640 + red, 400, red));
    (void)decoder().picture();
  }
  EXPECT_EQ(decoder().decodesStarted(), 1u);
  ASSERT_TRUE(settle());
  EXPECT_EQ(decoder().decodesStarted(), 2u);
  EXPECT_EQ(decoder().picture().image.width(), 790);
}

TEST_F(ScreenFrameDecoderTest, AFrameLargerThanTheBudgetIsDecodedReducedWithinIt) {
  QObject::connect(&decoder(), &ScreenFrameDecoder::decoded, [this] { ++decodedSignals_; });
  show(frameOf(5120, 2880, 90));
  ASSERT_TRUE(settle());
  const QImage image = decoder().picture().image;
  ASSERT_FALSE(image.isNull());
  EXPECT_LE(std::int64_t{image.width()} * image.height(), kScreenFramePixels);
  EXPECT_EQ(image.width() * 2880, image.height() * 5120) << "the aspect is kept";
}

TEST_F(ScreenFrameDecoderTest, AStretchedPictureIsScaledElsewhereOncePerPictureAndSize) {
  QQuickItem item;
  StretchedPicture stretched(item);
  QImage canvas(200, 100, QImage::Format_RGB32);
  auto paint = [&](const QImage& picture, QSize size) {
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    stretched.paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), picture, app_.get());
  };
  auto settled = [&](std::uint64_t scales) {
    return harness_.runUntil([&] {
      QCoreApplication::processEvents();
      return stretched.scalesStarted() >= scales;
    });
  };
  QImage picture(1600, 800, QImage::Format_RGB32);
  picture.fill(QColor(200, 20, 20));

  // The first paint shows the picture at once, unsmoothed; the scale waits
  // for a later turn of the UI thread.
  paint(picture, {200, 100});
  EXPECT_EQ(QColor(canvas.pixel(100, 50)), QColor(200, 20, 20));
  EXPECT_EQ(stretched.scalesStarted(), 0u);
  ASSERT_TRUE(settled(1));
  ASSERT_TRUE(harness_.runUntil([&] {
    QCoreApplication::processEvents();
    paint(picture, {200, 100});
    return stretched.scalesStarted() == 1 && QColor(canvas.pixel(100, 50)) == QColor(200, 20, 20);
  }));
  // Repaints on every model change scale nothing again.
  for (int i = 0; i < 20; ++i) {
    paint(picture, {200, 100});
    QCoreApplication::processEvents();
    harness_.poll();
  }
  EXPECT_EQ(stretched.scalesStarted(), 1u);
  EXPECT_FALSE(stretched.differsFrom(picture));

  // Another size, then another picture: one scale each.
  paint(picture, {100, 50});
  ASSERT_TRUE(settled(2));
  QImage next(1600, 800, QImage::Format_RGB32);
  next.fill(QColor(20, 20, 200));
  EXPECT_TRUE(stretched.differsFrom(next));
  // The last picture stays up until the new one's scale lands.
  paint(next, {100, 50});
  EXPECT_EQ(QColor(canvas.pixel(50, 25)), QColor(200, 20, 20));
  ASSERT_TRUE(harness_.runUntil([&] {
    QCoreApplication::processEvents();
    paint(next, {100, 50});
    return QColor(canvas.pixel(50, 25)) == QColor(20, 20, 200);
  }));
  EXPECT_EQ(stretched.scalesStarted(), 3u);
}

TEST(ImageOfRasterTest, TakesOverTheRastersPixelsAndRefusesAMismatchedOne) {
  RasterImage raster = RasterImage::filled(64, 32, 10, 20, 30);
  const std::uint8_t* pixels = raster.bgrx.data();
  const QImage image = imageOfRaster(std::move(raster));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.constBits(), pixels) << "the pixels were copied";
  EXPECT_EQ(image.size(), QSize(64, 32));
  EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(10, 20, 30));

  RasterImage shortOne{64, 32, std::vector<std::uint8_t>(64 * 4)};
  EXPECT_TRUE(imageOfRaster(std::move(shortOne)).isNull());
}

}  // namespace
}  // namespace vantrel
