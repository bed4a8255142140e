#pragma once
// The model's latest fallback frame as a picture. A host chooses what it
// sends, so the decode never runs on the UI thread: it runs on the model's
// blocking-work runtime, once per frame however many views show it (the
// preview and the full-screen screen both do), under a pixel budget, and a
// frame that does not decode is not tried again. Meanwhile the views keep
// the last picture (or their waiting text when there is none).

#include <QImage>
#include <QObject>
#include <QPainter>
#include <QQuickItem>
#include <QRectF>
#include <cstdint>
#include <optional>

#include "core/util/Bytes.h"
#include "platform/media/RasterImage.h"

namespace vantrel {

class AppModelObject;

// The most pixels a frame is decoded to: a 4K screen in full, anything larger
// at the decoder's reduction that fits (the views scale it down anyway).
inline constexpr std::int64_t kScreenFramePixels = std::int64_t{3840} * 2160;

struct ScreenFramePicture {
  QImage image;  // null: no picture
  // The share of dark pixels, for the full-screen surface's label.
  std::optional<double> darkRatio;
};

// The whole decode of one frame; any thread. A null image for bytes that are
// not a JPEG the budget allows.
ScreenFramePicture decodeScreenFramePicture(const Bytes& jpeg);
// A decoded raster as an image that takes over its pixels (no copy: a
// large frame's copy on the UI thread would hold it up); null for a raster
// whose size does not match its pixels.
QImage imageOfRaster(RasterImage&& raster);

// A frame stretched over a painted item. The item is asked to repaint on
// every model change, and a smooth scale of a large frame takes a while, so
// each picture is scaled once per item size, on the model's blocking-work
// runtime. Until its scale lands the item shows the last scaled picture (or
// the new one unsmoothed, which is quick, when there is none).
class StretchedPicture {
 public:
  // `item` owns this and is repainted when a scale lands.
  explicit StretchedPicture(QQuickItem& item) : item_(item) {}
  StretchedPicture(const StretchedPicture&) = delete;
  StretchedPicture& operator=(const StretchedPicture&) = delete;

  // Whether `image` is another picture than the one last painted.
  bool differsFrom(const QImage& image) const { return image.cacheKey() != sourceKey_; }
  // From the item's paint(); `app` runs the scale.
  void paint(QPainter& painter, const QRectF& target, const QImage& image, AppModelObject* app);
  // Scales begun, for tests.
  std::uint64_t scalesStarted() const { return scalesStarted_; }

 private:
  // Main thread: scales `wanted_` unless a scale runs (it starts the next).
  void startScale(AppModelObject& app);
  void scaled(QImage source, QImage result);

  QQuickItem& item_;
  qint64 sourceKey_ = 0;
  // The latest smooth picture, and the source it came from.
  QImage scaled_;
  qint64 scaledKey_ = 0;
  // The picture and size the item last asked for; null once a scale took it.
  QImage wanted_;
  QSize wantedSize_;
  bool scaling_ = false;
  // The picture and size of the scale running.
  qint64 scalingKey_ = 0;
  QSize scalingSize_;
  std::uint64_t scalesStarted_ = 0;
};

class ScreenFrameDecoder : public QObject {
  Q_OBJECT

 public:
  // The decoder of that model face's frames, made on first use as its child.
  static ScreenFrameDecoder& of(AppModelObject& app);

  // The picture of the model's latest frame when it has been decoded, else
  // the last one decoded while the new frame's decode runs; null once the
  // model has no frame. New bytes start their decode (after the one
  // running, and only the latest bytes by then). Main thread only.
  const ScreenFramePicture& picture();
  // How many decodes began: each frame's bytes at most once.
  std::uint64_t decodesStarted() const { return decodesStarted_; }
  bool decoding() const { return running_; }

 Q_SIGNALS:
  // A decode ended with a new picture.
  void decoded();

 private:
  explicit ScreenFrameDecoder(AppModelObject& app);
  bool hasFrame() const;
  // Decodes the model's frame.
  void start();
  void finished(ScreenFramePicture picture);

  AppModelObject& app_;
  // Whether the model's frame changed since picture() last looked, and a
  // count of the changes it saw, so a decode knows whether newer bytes wait.
  bool frameChanged_ = true;
  std::uint64_t generation_ = 0;
  std::uint64_t startedGeneration_ = 0;
  bool running_ = false;
  std::uint64_t decodesStarted_ = 0;
  ScreenFramePicture picture_;
};

}  // namespace vantrel
