#include "agent/ui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <filesystem>

#include "core/util/PrivateFile.h"
#include "core/util/URL.h"

namespace vantrel {
namespace {

constexpr int kForwardTimeoutMs = 2000;
// A forwarded message is a handful of URLs; anything larger is not ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;

}  // namespace

std::vector<std::string> urlArguments(const std::vector<std::string>& fullArguments) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < fullArguments.size(); ++i) {
    const std::string& argument = fullArguments[i];
    if (argument.starts_with("-")) continue;
    if (auto parts = splitURL(argument); parts && parts->host) urls.push_back(argument);
  }
  return urls;
}

SingleInstance::SingleInstance(std::string socketPath) : socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::forwardToRunningInstance(const std::vector<std::string>& urls) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(socketPath_));
  if (!socket.waitForConnected(kForwardTimeoutMs)) return false;
  QByteArray message;
  for (const std::string& url : urls) {
    message.append(url.data(), static_cast<qsizetype>(url.size()));
    message.append('\n');
  }
  message.append('\n');  // an empty line ends the message
  socket.write(message);
  if (!socket.waitForBytesWritten(kForwardTimeoutMs)) return false;
  // The running agent closes once it has read everything.
  socket.waitForDisconnected(kForwardTimeoutMs);
  return true;
}

bool SingleInstance::listen(URLHandler handler) {
  handler_ = std::move(handler);
  std::filesystem::path path(socketPath_);
  if (!createPrivateDirectories(path.parent_path())) return false;
  // A socket left by an agent that died; a live one answered the forward.
  QLocalServer::removeServer(QString::fromStdString(socketPath_));
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(QString::fromStdString(socketPath_))) return false;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (socket->bytesAvailable() > kMaxMessageBytes) {
          socket->abort();
          return;
        }
        QByteArray all = socket->peek(kMaxMessageBytes);
        // An empty line ends the message; alone, it is a launch without links.
        if (all != "\n" && !all.endsWith("\n\n")) return;  // wait for the rest
        socket->readAll();
        std::vector<std::string> urls;
        for (const QByteArray& line : all.split('\n')) {
          if (!line.isEmpty()) urls.emplace_back(line.constData(), static_cast<std::size_t>(line.size()));
        }
        socket->disconnectFromServer();
        if (handler_) handler_(urls);
      });
    }
  });
  return true;
}

}  // namespace vantrel
