#include "agent/update/AgentUnitFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "agent/update/SecureDirectory.h"
#include "agent/update/UpdateErrors.h"
#include "agent/update/UpdateTransaction.h"
#include "core/util/ISO8601.h"
#include "core/util/LineText.h"
#include "core/util/PrivateFile.h"

namespace vantrel {

namespace {

constexpr std::int64_t kUnitMaxBytes = 16384;

std::string unitQuoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\n' || c == '\r' || c == '\0') throwRecoveryRequired("The agent unit cannot hold a line break.");
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string unitUnquoted(std::string_view value) {
  std::string out;
  const bool isQuoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (isQuoted) value = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (isQuoted && value[i] == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::string standardized = MacAgentUpdateSecureDirectory::standardizedPath(path);
  const std::size_t slash = standardized.rfind('/');
  return {slash == 0 ? "/" : standardized.substr(0, slash), standardized.substr(slash + 1)};
}

}  // namespace

std::string MacAgentUpdateUnitFile::render(const std::string& executablePath,
                                           const std::map<std::string, std::string>& environment) {
  std::string text =
      "# Written by the Vantrel updater.\n"
      "[Unit]\n"
      "Description=Vantrel host agent\n"
      "\n"
      "[Service]\n"
      "ExecStart=" +
      unitQuoted(executablePath) +
      "\n"
      "Restart=on-failure\n";
  for (const auto& [name, value] : environment) text += "Environment=" + unitQuoted(name + "=" + value) + "\n";
  text +=
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n";
  return text;
}

std::map<std::string, std::string> MacAgentUpdateUnitFile::environment(std::string_view unitText) {
  std::map<std::string, std::string> entries;
  constexpr std::string_view kKey = "Environment=";
  std::size_t start = 0;
  while (start < unitText.size()) {
    std::size_t end = unitText.find('\n', start);
    if (end == std::string_view::npos) end = unitText.size();
    std::string_view line = unitText.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, kKey.size()) != kKey) continue;
    const std::string entry = unitUnquoted(line.substr(kKey.size()));
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    entries[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  return entries;
}

std::string MacAgentUpdateUnitFile::executablePath(const MacAgentUpdateInstaller::Configuration& configuration) {
  return MacAgentUpdateSecureDirectory::standardizedPath(configuration.installedAppPath) + "/vantrel";
}

std::optional<std::string> MacAgentUpdateUnitFile::read(const MacAgentUpdateInstaller::Configuration& configuration) {
  const auto [folder, name] = splitPath(configuration.launchAgentUnitPath);
  try {
    auto directory = MacAgentUpdateSecureDirectory::openCanonical(folder, update_transaction::realUser(), false, false);
    return directory->readBoundedFile(name, kUnitMaxBytes);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    if (error.kind() == MacAgentUpdateBoundedFileError::Kind::notFound) return std::nullopt;
    throwRecoveryRequired("The agent unit could not be read safely: " + error.description());
  }
}

void MacAgentUpdateUnitFile::write(const MacAgentUpdateInstaller::Configuration& configuration,
                                   const std::map<std::string, std::string>& environment) {
  const auto [folder, name] = splitPath(configuration.launchAgentUnitPath);
  const std::string text = render(executablePath(configuration), environment);
  try {
    auto directory = MacAgentUpdateSecureDirectory::openCanonical(folder, update_transaction::realUser(), false, true);
    directory->replaceMetadataFile(name, text, 0644);
  } catch (const MacAgentUpdateBoundedFileError& error) {
    throwRecoveryRequired("The agent unit could not be written safely: " + error.description());
  }
}

void MacAgentUpdateUnitFile::retireReadiness(const MacAgentUpdateInstaller::Configuration& configuration,
                                             const std::string& transactionID) {
  auto text = read(configuration);
  if (!text) return;
  auto entries = environment(*text);
  auto named = entries.find(kUpdateTransactionEnvironment);
  if (named == entries.end() || named->second != transactionID) return;
  entries.erase(kUpdateTransactionEnvironment);
  entries.erase(kUpdateReadyPathEnvironment);
  write(configuration, entries);
}

void appendUpdateLog(const MacAgentUpdateInstaller::Configuration& configuration, std::string_view line) {
  const auto [folder, name] = splitPath(configuration.logPath);
  if (!createPrivateDirectories(folder)) return;
  const std::string path = folder + "/" + name;
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  // A line may quote a manifest's or the file system's text: one entry stays one line.
  std::string text = VantrelISO8601::format(std::chrono::system_clock::now()) + " " + escapedLineText(line) + "\n";
  (void)!::write(fd.get(), text.data(), text.size());
}

}  // namespace vantrel
