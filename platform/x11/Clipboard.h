#pragma once
// The host's clipboard as text: the X CLIPBOARD selection, and beside it the
// PRIMARY selection (whatever text is selected now, in any client). The
// change count grows by at least one whenever any client (this one included)
// takes CLIPBOARD; controllers read it as the pasteboard change count.
// PRIMARY never moves the count.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/SerialQueue.h"

namespace vantrel {

class Clipboard {
 public:
  Clipboard() = default;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;
  virtual ~Clipboard() = default;

  static constexpr int kReadTimeoutMilliseconds = 1000;

  // The clipboard's text; absent when nobody owns the clipboard, it holds no
  // text, or its owner does not answer in time (kReadTimeoutMilliseconds).
  virtual std::optional<std::string> readText() = 0;
  // Replaces the clipboard's contents with `utf8` (empty text allowed); the
  // text stays served until another client takes the clipboard or this
  // object is destroyed. False when the selection could not be taken.
  virtual bool writeText(std::string_view utf8) = 0;
  virtual std::uint64_t changeCount() = 0;

  // The PRIMARY selection's text: what a person has selected, read without
  // pressing any key (a terminal takes Control+C as an interrupt). Absent as
  // for readText().
  virtual std::optional<std::string> readSelectedText() = 0;
  // Takes PRIMARY with `utf8`, served as writeText() serves CLIPBOARD; a
  // middle click or Shift+Insert in a terminal then inserts it.
  virtual bool writeSelectedText(std::string_view utf8) = 0;

  // Why this host has no usable clipboard ("clipboard unavailable: no X
  // display"); empty when it has one. Commands add it to the failure they
  // report.
  virtual std::string unavailableReason() const { return {}; }
};

// Opens its own connections; other clients' requests for the selection are
// served on `queue` as they arrive. Null when the display cannot be opened or
// lacks XFixes.
std::unique_ptr<Clipboard> makeX11Clipboard(std::unique_ptr<SerialQueue> queue, const std::string& displayName = {});

// Stands in where the X clipboard cannot be used: holds nothing, takes
// nothing, and answers `reason` as its unavailableReason().
std::unique_ptr<Clipboard> makeUnavailableClipboard(std::string reason);

}  // namespace vantrel
