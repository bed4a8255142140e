#pragma once
// One agent per user: a second launch hands its URLs (deep links, the account
// callback) to the running agent over a private local socket and ends.

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;

namespace vantrel {

class SingleInstance final : public QObject {
 public:
  using URLHandler = std::function<void(const std::vector<std::string>& urls)>;

  // `socketPath` lives in a folder only this user can enter.
  explicit SingleInstance(std::string socketPath);
  ~SingleInstance() override;

  // True when another agent answered and took `urls`.
  bool forwardToRunningInstance(const std::vector<std::string>& urls);
  // Starts listening for later launches; false when the socket cannot be made.
  bool listen(URLHandler handler);

 private:
  std::string socketPath_;
  URLHandler handler_;
  QLocalServer* server_ = nullptr;
};

// The URLs among the command-line arguments (element 0 excluded).
std::vector<std::string> urlArguments(const std::vector<std::string>& fullArguments);

}  // namespace vantrel
