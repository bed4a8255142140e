#include "platform/apps/DesktopApplications.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/util/Text.h"
#include "platform/process/ChildProcess.h"

namespace vantrel {

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && asciiLowercased(text.substr(text.size() - suffix.size())) == suffix;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool launchable(const std::optional<DesktopEntry>& entry) {
  return entry && entry->application && !entry->hidden && execArguments(entry->exec).has_value();
}

class DesktopApplicationLauncher final : public ApplicationLauncher {
 public:
  DesktopApplicationLauncher(asio::io_context& childExits, std::vector<std::string> folders)
      : childExits_(childExits), folders_(std::move(folders)) {}

  std::optional<std::string> findApplication(const std::vector<std::string>& identifiers,
                                             const std::optional<std::string>& name) override {
    for (const auto& identifier : identifiers) {
      if (!isPlainApplicationName(identifier)) continue;
      std::string file =
          endsWithIgnoringCase(identifier, kDesktopSuffix) ? identifier : identifier + std::string(kDesktopSuffix);
      if (auto path = entryNamed(file)) return path;
    }
    if (!name) return std::nullopt;
    std::string trimmed(trimmedWhitespaceAndNewlines(*name));
    if (!isPlainApplicationName(trimmed)) return std::nullopt;
    // The file name first (as given, then lower-cased), then the entry's Name=.
    std::vector<std::string> candidates;
    if (endsWithIgnoringCase(trimmed, kDesktopSuffix)) {
      candidates.push_back(trimmed);
    } else {
      candidates.push_back(trimmed + std::string(kDesktopSuffix));
      candidates.push_back(asciiLowercased(trimmed) + std::string(kDesktopSuffix));
    }
    for (const auto& candidate : candidates) {
      if (auto path = entryNamed(candidate)) return path;
    }
    std::string wanted = asciiLowercased(trimmed);
    for (const auto& folder : folders_) {
      std::error_code ec;
      for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        std::string path = item.path().string();
        if (!endsWithIgnoringCase(path, kDesktopSuffix) || !isRegularFile(path)) continue;
        auto entry = readDesktopEntry(path);
        if (launchable(entry) && asciiLowercased(entry->name) == wanted) return path;
      }
    }
    return std::nullopt;
  }

  bool open(const std::string& path) override {
    auto entry = readDesktopEntry(path);
    if (!launchable(entry)) return false;
    ChildProcessOptions options;
    options.arguments = *execArguments(entry->exec);
    options.searchPath = true;
    options.standardOutput = ChildOutput::inherit;
    options.standardError = ChildOutput::inherit;
    // Its own process group, so the launched app outlives no signal of ours;
    // reaped when it ends, so a closed app leaves no zombie behind.
    if (!RunningChild::start(childExits_, std::move(options), nullptr)) return false;
    return true;
  }

 private:
  std::optional<std::string> entryNamed(const std::string& file) {
    if (!isPlainApplicationName(file)) return std::nullopt;
    for (const auto& folder : folders_) {
      std::string path = folder + "/" + file;
      if (isRegularFile(path) && launchable(readDesktopEntry(path))) return path;
    }
    return std::nullopt;
  }

  asio::io_context& childExits_;
  std::vector<std::string> folders_;
};

}  // namespace

bool isPlainApplicationName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::vector<std::string> applicationFolders(const EnvironmentLookup& environment) {
  std::vector<std::string> folders;
  auto dataHome = environment("XDG_DATA_HOME");
  if (dataHome && !dataHome->empty()) {
    folders.push_back(*dataHome + "/applications");
  } else if (auto home = environment("HOME"); home && !home->empty()) {
    folders.push_back(*home + "/.local/share/applications");
  }
  auto dataDirs = environment("XDG_DATA_DIRS");
  std::string dirs = dataDirs && !dataDirs->empty() ? *dataDirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') folders.push_back(dir + "/applications");
    start = end + 1;
  }
  return folders;
}

std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == '"') {
      quoted = true;
    } else if (c == '%' && i + 1 < exec.size()) {
      char code = exec[++i];
      if (code == '%') current += '%';
      // Every other field code stands for files, URLs or icons we never pass.
    } else {
      current += c;
    }
  }
  if (quoted) return std::nullopt;
  if (inArgument) args.push_back(std::move(current));
  // A field code alone leaves an empty argument behind; drop those.
  std::erase_if(args, [](const std::string& a) { return a.empty(); });
  if (args.empty()) return std::nullopt;
  return args;
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  DesktopEntry entry;
  bool inMainGroup = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key(trimmedWhitespaceAndNewlines(std::string_view(line).substr(0, eq)));
    std::string value(trimmedWhitespaceAndNewlines(std::string_view(line).substr(eq + 1)));
    if (key == "Name")
      entry.name = value;
    else if (key == "Exec")
      entry.exec = value;
    else if (key == "Type")
      entry.application = value == "Application";
    else if (key == "Hidden")
      entry.hidden = value == "true";
  }
  return entry;
}

std::unique_ptr<ApplicationLauncher> makeDesktopApplicationLauncher(asio::io_context& childExits,
                                                                    std::vector<std::string> folders) {
  return std::make_unique<DesktopApplicationLauncher>(childExits, std::move(folders));
}

std::unique_ptr<ApplicationLauncher> makeDesktopApplicationLauncher(asio::io_context& childExits) {
  return makeDesktopApplicationLauncher(childExits, applicationFolders(processEnvironment()));
}

}  // namespace vantrel
