#include "agent/status/StatusMenuPrivateMesh.h"

#include "core/concurrency/RunOn.h"
#include "core/util/URL.h"

namespace vantrel {

namespace {

// The private-mesh URL when Tailscale Serve publishes it. Blocking.
std::optional<std::string> servedPrivateMeshURL(const PrivateMeshSetup& mesh) {
  auto url = mesh.resolvePrivateMeshURL();
  if (url && mesh.privateMeshServeStatus(*url) == PrivateMeshSetupPresentation::ServeStatus::running) return url;
  return std::nullopt;
}

}  // namespace

StatusMenuPrivateMesh::StatusMenuPrivateMesh(StatusMenuSite& site, Dependencies dependencies)
    : site_(site), d_(std::move(dependencies)) {}

StatusMenuPrivateMesh::~StatusMenuPrivateMesh() { *alive_ = false; }

asio::awaitable<std::optional<std::string>> StatusMenuPrivateMesh::webConsoleAddress() {
  auto alive = alive_;
  const PrivateMeshSetup* mesh = &d_.privateMesh;
  std::function<std::optional<std::string>()> resolve = [mesh] { return servedPrivateMeshURL(*mesh); };
  auto resolving = runOn<std::optional<std::string>>(d_.background, std::move(resolve));
  auto served = co_await std::move(resolving);
  if (!*alive) co_return std::nullopt;
  if (served) co_return served;
  if (d_.localStatus.port) co_return "http://127.0.0.1:" + std::to_string(*d_.localStatus.port);
  co_return std::nullopt;
}

asio::awaitable<void> StatusMenuPrivateMesh::openWebConsole() {
  auto alive = alive_;
  auto address = co_await webConsoleAddress();
  if (!*alive || !address) co_return;
  // The person is told, with the address to open by hand; the desktop
  // answers on the main actor.
  d_.desktop.openURL(*address, [this, alive, text = *address](bool opened, std::optional<std::string> reason) {
    if (!*alive || opened) return;
    site_.alert(std::string(kWebConsoleOpenFailedTitle), webConsoleOpenFailureMessage(text, reason));
  });
}

asio::awaitable<void> StatusMenuPrivateMesh::copyWebConsoleURL() {
  auto alive = alive_;
  auto address = co_await webConsoleAddress();
  if (!*alive || !address) co_return;
  d_.desktop.copyText(*address);
}

void StatusMenuPrivateMesh::copyPrivateMeshServeCommand() {
  if (d_.localStatus.port) d_.desktop.copyText(d_.privateMesh.privateMeshServeCommand(*d_.localStatus.port));
}

asio::awaitable<void> StatusMenuPrivateMesh::showPrivateMeshSetupQR() {
  auto alive = alive_;
  if (!d_.localStatus.port) co_return;
  const std::uint16_t port = *d_.localStatus.port;
  const PrivateMeshSetup* mesh = &d_.privateMesh;
  std::function<std::optional<PrivateMeshSetupPresentation>()> prepare =
      [mesh, port]() -> std::optional<PrivateMeshSetupPresentation> {
    auto url = mesh->resolvePrivateMeshURL();
    if (!url) return std::nullopt;
    PrivateMeshSetupPresentation p;
    p.url = *url;
    p.routeCode = privateMeshRouteCode(*url);
    p.serveStatus = mesh->privateMeshServeStatus(*url);
    p.serveCommand = mesh->privateMeshServeCommand(port);
    return p;
  };
  auto preparing = runOn<std::optional<PrivateMeshSetupPresentation>>(d_.background, std::move(prepare));
  auto presentation = co_await std::move(preparing);
  if (!*alive) co_return;
  if (!presentation) {
    StatusAlert notReady;
    notReady.title = "Tailscale is not ready yet.";
    notReady.message =
        "Sign in to Tailscale on this Mac, then run the Private Mesh Serve command from the Vantrel menu.";
    notReady.style = StatusAlert::Style::warning;
    d_.desktop.presentAlert(std::move(notReady), [](int) {});
    co_return;
  }
  privateMeshSetup_ = *presentation;
  d_.view.show(*presentation);
}

void StatusMenuPrivateMesh::performPrivateMeshSetupAction(std::string_view action) {
  if (!privateMeshSetup_) return;
  const PrivateMeshSetupPresentation& shown = *privateMeshSetup_;
  if (action == "openURL") {
    // A text that is no URL opens nothing.
    if (!splitURL(shown.url)) return;
    d_.desktop.openURL(shown.url, [](bool, std::optional<std::string>) {});
  } else if (action == "copyURL") {
    d_.desktop.copyText(shown.url);
  } else if (action == "copyRouteCode") {
    d_.desktop.copyText(shown.routeCode);
  } else if (action == "copyServeCommand") {
    d_.desktop.copyText(shown.serveCommand);
  }
}

}  // namespace vantrel
