#pragma once
// The render mode of the shipped program (--render-controller-png <path>):
// the controller's root view over a fresh model, 460 by 900 on black, drawn
// offscreen at twice its size into a PNG.

#include <memory>
#include <string>

#include "core/concurrency/MainExecutor.h"
#include "core/storage/TokenStore.h"

class QQuickView;

namespace vantrel {

class Runtimes;

class AppModelObject;

inline constexpr int kRenderWidth = 460;
inline constexpr int kRenderHeight = 900;

// The root view as the render mode draws it: 460 by 900 on black over
// `appModel`, shown.
std::unique_ptr<QQuickView> makeRenderedRootView(AppModelObject& appModel);

// Asks for the offscreen platform and the software renderer; call before
// the application object exists.
void chooseOffscreenRendering();

// Runs inside an existing Qt application: prints "RENDER_OK <path as typed>
// <width>x<height>" (the grabbed image's size in view points) when the PNG
// was written, "RENDER_FAILED" when it was not; 0 either way.
int runControllerRenderMode(Runtimes& runtimes, const std::string& path, std::shared_ptr<TokenStore> tokenStore);

}  // namespace vantrel
