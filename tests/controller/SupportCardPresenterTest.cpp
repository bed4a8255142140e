// The support card: which messages it shows, what it shows of the
// diagnostic, its copy label and the prepared mail.
#include <gtest/gtest.h>

#include "controller/screens/SupportCardPresenter.h"

namespace vantrel {
namespace {

const auto kCaptured = std::chrono::system_clock::time_point{};

TEST(SupportCardPresenterTest, OnlyMessagesTheFilterAcceptsMakeACard) {
  const struct {
    std::optional<std::string> message;
    bool shown;
  } cases[] = {
      {std::nullopt, false},
      {"", false},
      {"  Session Ended \n", false},
      {"Cancelled.", false},
      {"Session active", false},
      {"Session requested. Waiting for Mac agent", false},
      {"Live mic muted", false},
      {"Could not refresh security monitor: connection refused", true},
      {"HTTP 404", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supportDiagnosticFor(c.message, std::nullopt, "Local", "Vantrel 1.0", kCaptured).has_value(), c.shown)
        << c.message.value_or("(none)");
  }
}

// Successes and waits are reported on a plain line: a warning card with a
// fix to follow and a developer to contact would call them faults.
TEST(SupportCardPresenterTest, SuccessAndProgressGoToThePlainLineFaultsToTheCard) {
  const struct {
    std::string message;
    bool card;
    std::optional<std::string> line;
  } cases[] = {
      {"Security monitor refreshed", false, "Security monitor refreshed"},
      {"Codex snapshot refreshed\n", false, "Codex snapshot refreshed"},
      {"Direct access locked down. The Mac token was revoked.", false,
       "Direct access locked down. The Mac token was revoked."},
      {"Direct access locked down. 1 active session(s) ended and the Mac token was revoked.", false,
       "Direct access locked down. 1 active session(s) ended and the Mac token was revoked."},
      {"Could not inspect local Mac (vm). This Controller is waiting for approval on the Host.", false,
       "Could not inspect local Mac (vm). This Controller is waiting for approval on the Host."},
      {"The Host owner refused this Controller.", false, "The Host owner refused this Controller."},
      {"Shortcut command sent", false, "Shortcut command sent"},
      {"Controller clipboard sent to target", false, "Controller clipboard sent to target"},
      // What a copy or paste came to.
      {"Mac has no selected text to copy.", false, "Mac has no selected text to copy."},
      {"Mac clipboard copied to controller", false, "Mac clipboard copied to controller"},
      {"Mac clipboard has no text to copy yet.", false, "Mac clipboard has no text to copy yet."},
      {"Controller clipboard has no text to paste.", false, "Controller clipboard has no text to paste."},
      {"Session disconnected", false, "Session disconnected"},
      {"Quality set to Max", false, "Quality set to Max"},
      {"Trusted Studio key SHA256:ab12", false, "Trusted Studio key SHA256:ab12"},
      // What the filter turns away shows on neither.
      {"Session active", false, std::nullopt},
      {"Cancelled.", false, std::nullopt},
      // Faults keep the card, also where they name an operation that can succeed.
      {"Could not refresh security monitor: connection refused", true, std::nullopt},
      {"Could not lock down Direct access: HTTP 500", true, std::nullopt},
      {"Command failed: window_not_found", true, std::nullopt},
      {"Session failed", true, std::nullopt},
      {"Could not inspect local Mac (vm). The request timed out.", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supportDiagnosticFor(c.message, std::nullopt, "Local", "Vantrel 1.0", kCaptured).has_value(), c.card)
        << c.message;
    EXPECT_EQ(isSupportCardMessage(c.message), c.card) << c.message;
    EXPECT_EQ(statusLineFor(c.message), c.line) << c.message;
  }
}

TEST(SupportCardPresenterTest, CardShowsTheDiagnosticAndNumbersItsSteps) {
  Device mac;
  mac.name = "Studio";
  const auto diagnostic =
      supportDiagnosticFor(std::string("connection timed out"), mac, "Local Network", "Vantrel 1.0", kCaptured);
  ASSERT_TRUE(diagnostic);
  const auto card = presentSupportCard(*diagnostic, false, "support@vantrel.app");
  EXPECT_EQ(card.code, diagnostic->code);
  EXPECT_EQ(card.summary, diagnostic->summary);
  ASSERT_EQ(card.steps.size(), diagnostic->recoverySteps.size());
  ASSERT_FALSE(card.steps.empty());
  for (std::size_t i = 0; i < card.steps.size(); ++i) {
    EXPECT_EQ(card.steps[i], std::to_string(i + 1) + ". " + diagnostic->recoverySteps[i]);
  }
  EXPECT_EQ(card.copyText, diagnostic->copyText);
  EXPECT_NE(card.copyText.find("Host name: Studio"), std::string::npos);
  EXPECT_EQ(card.fullMessage, "connection timed out");
  EXPECT_EQ(card.copyLabel, "Copy");
  EXPECT_EQ(card.copyIcon, "doc.on.doc");
  EXPECT_EQ(card.mailURL, diagnostic->supportMailURL());
  const auto copied = presentSupportCard(*diagnostic, true, "support@vantrel.app");
  EXPECT_EQ(copied.copyLabel, "Copied");
  EXPECT_EQ(copied.copyIcon, "checkmark");
}

TEST(SupportCardPresenterTest, NoStepsMeansNoFixBlock) {
  auto diagnostic = *supportDiagnosticFor(std::string("HTTP 404"), std::nullopt, "Local", "Vantrel 1.0", kCaptured);
  diagnostic.recoverySteps.clear();
  EXPECT_TRUE(presentSupportCard(diagnostic, false, "support@vantrel.app").steps.empty());
}

// The mailbox comes from a setting: one address only, or no mail link.
TEST(SupportCardPresenterTest, MailGoesToTheSupportAddressSettingOrNowhere) {
  auto diagnostic = *supportDiagnosticFor(std::string("HTTP 404"), std::nullopt, "Local", "Vantrel 1.0", kCaptured);
  diagnostic.supportSubject = "Vantrel support: X";
  diagnostic.supportBody = "a & b";
  EXPECT_EQ(presentSupportCard(diagnostic, false, "help@example.test").mailURL,
            "mailto:help@example.test?subject=Vantrel%20support%3A%20X&body=a%20%26%20b");
  for (const char* bad : {"", "nobody", "@example.test", "a@", "a@b@c", "a@b?cc=c@d", "a b@c", "a@b,c@d"}) {
    EXPECT_FALSE(presentSupportCard(diagnostic, false, bad).mailURL) << bad;
  }
}

// The first message is no change; a new one clears a copy, the same one
// does not.
TEST(SupportCardPresenterTest, CopiedFlagClearsWhenTheMessageChanges) {
  SupportCardCopiedFlag flag;
  EXPECT_FALSE(flag.messageIs(std::string("first")));
  flag.copied();
  EXPECT_FALSE(flag.messageIs(std::string("first")));
  EXPECT_TRUE(flag.value());
  EXPECT_TRUE(flag.messageIs(std::string("second")));
  EXPECT_FALSE(flag.value());
  flag.copied();
  EXPECT_TRUE(flag.messageIs(std::nullopt));
  EXPECT_FALSE(flag.value());
}

}  // namespace
}  // namespace vantrel
