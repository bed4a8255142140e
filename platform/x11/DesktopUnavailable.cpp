// The stand-ins start-up uses for the desktop facilities it cannot open: they
// refuse every call and say why, so commands fail with that reason.
#include "platform/x11/Clipboard.h"
#include "platform/x11/DisplayInfo.h"
#include "platform/x11/InputInjector.h"
#include "platform/x11/WindowSystem.h"

namespace vantrel {
namespace {

template <class Facility>
class Unavailable : public Facility {
 public:
  explicit Unavailable(std::string reason) : reason_(std::move(reason)) {}
  std::string unavailableReason() const final { return reason_; }

 private:
  const std::string reason_;
};

class UnavailableClipboard final : public Unavailable<Clipboard> {
 public:
  using Unavailable::Unavailable;
  std::optional<std::string> readText() override { return std::nullopt; }
  bool writeText(std::string_view) override { return false; }
  std::uint64_t changeCount() override { return 0; }
  std::optional<std::string> readSelectedText() override { return std::nullopt; }
  bool writeSelectedText(std::string_view) override { return false; }
};

class UnavailableInputInjector final : public Unavailable<InputInjector> {
 public:
  using Unavailable::Unavailable;
  std::optional<GlobalPoint> pointerLocation() override { return std::nullopt; }
  bool movePointer(GlobalPoint) override { return false; }
  bool pointerButton(PointerButton, ButtonPhase) override { return false; }
  bool click(PointerButton, int) override { return false; }
  bool scroll(int, int) override { return false; }
  bool key(KeySym, ButtonPhase) override { return false; }
  bool modifiers(ModifierSet, ButtonPhase) override { return false; }
  bool shortcut(KeySym, ModifierSet, int) override { return false; }
  bool typeText(std::string_view) override { return false; }
};

class UnavailableWindowSystem final : public Unavailable<WindowSystem> {
 public:
  using Unavailable::Unavailable;
  std::vector<WindowRecord> listWindows() override { return {}; }
  std::vector<AppRecord> listApps() override { return {}; }
  std::optional<WindowId> activeWindow() override { return std::nullopt; }
  bool activateWindow(WindowId) override { return false; }
  bool activateApp(const std::string&) override { return false; }
};

class UnavailableDisplayInfo final : public Unavailable<DisplayInfo> {
 public:
  using Unavailable::Unavailable;
  std::optional<DisplayBounds> mainDisplayBounds() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Clipboard> makeUnavailableClipboard(std::string reason) {
  return std::make_unique<UnavailableClipboard>(std::move(reason));
}

std::unique_ptr<InputInjector> makeUnavailableInputInjector(std::string reason) {
  return std::make_unique<UnavailableInputInjector>(std::move(reason));
}

std::unique_ptr<WindowSystem> makeUnavailableWindowSystem(std::string reason) {
  return std::make_unique<UnavailableWindowSystem>(std::move(reason));
}

std::unique_ptr<DisplayInfo> makeUnavailableDisplayInfo(std::string reason) {
  return std::make_unique<UnavailableDisplayInfo>(std::move(reason));
}

}  // namespace vantrel
