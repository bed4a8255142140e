// The Codex records: their own strict coding and the lenient object form
// that command payloads and results carry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/codex/CodexRecords.h"
#include "core/util/ISO8601.h"

namespace vantrel {
namespace {

JSONValue objectValue(std::string_view text) { return json::decode<JSONValue>(text).value(); }

template <class T>
Result<T, json::DecodingError> strict(std::string_view text) {
  return json::decode<T>(text);
}

bool recent(const std::string& captured) {
  auto time = VantrelISO8601::parse(captured);
  return time && std::chrono::abs(std::chrono::system_clock::now() - *time) < std::chrono::seconds(5) &&
         captured.ends_with("Z");
}

// ---- strict coding ----

TEST(CodexRecordCodingTest, EmptyObjectDecodesOnlyAsSnapshot) {
  auto snapshot = strict<CodexSnapshot>("{}");
  ASSERT_TRUE(snapshot.ok());
  EXPECT_FALSE(snapshot->appInstalled || snapshot->cliAvailable || snapshot->appRunning || snapshot->appFocused);
  EXPECT_TRUE(snapshot->projects.empty() && snapshot->availableActions.empty() && snapshot->warnings.empty());
  EXPECT_TRUE(recent(snapshot->capturedAt)) << snapshot->capturedAt;
  EXPECT_FALSE(strict<CodexAction>("{}").ok());
  EXPECT_FALSE(strict<CodexSessionSummary>("{}").ok());
  EXPECT_FALSE(strict<CodexProjectSummary>("{}").ok());
}

TEST(CodexRecordCodingTest, SessionDefaultsAreWrittenBack) {
  auto session = strict<CodexSessionSummary>(R"({"id":"s","title":"T","sourcePath":"/x.jsonl"})");
  ASSERT_TRUE(session.ok());
  EXPECT_FALSE(session->archived || session->pinned || session->isSubagent);
  EXPECT_FALSE(session->cwd || session->goalSummary || session->sessionCount);
  EXPECT_EQ(json::encode(*session).value(),
            R"({"id":"s","title":"T","sourcePath":"/x.jsonl","archived":false,"pinned":false,"isSubagent":false,)"
            R"("messages":[]})");
}

TEST(CodexRecordCodingTest, RefusesWhatTheTablesRequire) {
  struct Case {
    const char* why;
    bool (*decodes)();
  };
  const Case cases[] = {
      {"project without pinned",
       [] {
         return strict<CodexProjectSummary>(R"({"id":"p","name":"n","path":"/p","conversationCount":1,"sessions":[]})")
             .ok();
       }},
      {"project without sessions",
       [] {
         return strict<CodexProjectSummary>(R"({"id":"p","name":"n","path":"/p","conversationCount":1,"pinned":false})")
             .ok();
       }},
      {"project without count",
       [] {
         return strict<CodexProjectSummary>(R"({"id":"p","name":"n","path":"/p","pinned":false,"sessions":[]})").ok();
       }},
      {"kind in another case", [] { return strict<CodexAction>(R"({"kind":"SendPrompt"})").ok(); }},
      {"kind with an underscore", [] { return strict<CodexAction>(R"({"kind":"send_prompt"})").ok(); }},
      {"snapshot with an unknown action",
       [] { return strict<CodexSnapshot>(R"({"availableActions":["launch","teleport"]})").ok(); }},
      {"profile template with a capital", [] { return strict<VantrelAppProfileTemplate>(R"("Codex")").ok(); }},
      {"nested message without role",
       [] {
         return strict<CodexSessionSummary>(
                    R"({"id":"s","title":"t","sourcePath":"p","messages":[{"id":"m","text":"x"}]})")
             .ok();
       }},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.decodes()) << c.why;
  EXPECT_EQ(strict<VantrelAppProfileTemplate>(R"("codex")").value(), VantrelAppProfileTemplate::codex);
  auto action = strict<CodexAction>(R"({"kind":"sendPrompt","prompt":"p"})");
  ASSERT_TRUE(action.ok());
  EXPECT_FALSE(action->submit.has_value());
}

TEST(CodexRecordCodingTest, ChangeSummaryFillsFileChangesFromFiles) {
  auto filled = strict<CodexTranscriptChangeSummary>(
      R"({"id":"c","title":"2 files changed","filesChanged":2,"files":["a.txt","b.txt"]})");
  ASSERT_TRUE(filled.ok());
  ASSERT_EQ(filled->fileChanges.size(), 2u);
  EXPECT_EQ(filled->fileChanges[1], (CodexTranscriptFileChange{"b.txt", std::nullopt, std::nullopt, std::nullopt}));
  auto kept = strict<CodexTranscriptChangeSummary>(
      R"({"id":"c","title":"t","filesChanged":2,"files":["a.txt","b.txt"],"fileChanges":[{"path":"c.txt"}]})");
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->fileChanges.size(), 1u);
  EXPECT_EQ(kept->fileChanges[0].path, "c.txt");
  EXPECT_EQ(kept->files.size(), 2u);
}

TEST(CodexRecordCodingTest, MessageTextsAreSanitizedBothWays) {
  auto message =
      strict<CodexTranscriptMessage>(R"({"id":"m","role":"assistant","text":"Committed. ::git-commit{cwd=/r}"})");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->text, "Committed.");
  auto onlyTag = strict<CodexTranscriptMessage>(R"({"id":"m","role":"assistant","text":"::git-push{}"})");
  ASSERT_TRUE(onlyTag.ok());
  EXPECT_EQ(onlyTag->text, "");
  CodexTranscriptMessage written{"m", "user", "Hi `` there ::archive{x}", std::nullopt, {}, {}};
  EXPECT_EQ(json::encode(written).value(), R"({"id":"m","role":"user","text":"Hi  there","changes":[],"tools":[]})");
}

TEST(CodexRecordCodingTest, ReadyMadeActionsEncodeTheirKeysOnly) {
  EXPECT_EQ(json::encode(CodexAction::sendPrompt("hi")).value(),
            R"({"kind":"sendPrompt","prompt":"hi","submit":true})");
  EXPECT_EQ(json::encode(CodexAction::resumeLast()).value(), R"({"kind":"resumeLast"})");
  EXPECT_EQ(json::encode(CodexAction::startPrompt(" p ", "/w")).value(),
            R"({"kind":"startPrompt","prompt":" p ","cwd":"/w"})");
  EXPECT_EQ(json::encode(CodexAction::pastePrompt("x")).value(),
            R"({"kind":"pastePrompt","prompt":"x","submit":false})");
}

CodexSessionSummary fullSession() {
  CodexSessionSummary session;
  session.id = "s";
  session.title = "T";
  session.cwd = "/w";
  session.updatedAt = "2025-01-02T00:00:00.000Z";
  session.sourcePath = "/h/.codex/sessions/s.jsonl";
  session.pinned = true;
  session.sessionCount = 3;
  session.goalSummary = CodexGoalSummary{"Ship", "active", 5000, 10, std::nullopt, "c", std::nullopt};
  CodexToolActivity tool{"t1", "exec_command", "Shell", "shell", "completed", "ls", std::nullopt, "2025"};
  auto change = CodexTranscriptChangeSummary::make("c1", "1 file changed", 1, 2, 1, {"a.txt"},
                                                   {{"a.txt", 2, 1, "update"}}, "Patch");
  session.messages = {{"m1", "user", "hello", std::nullopt, {}, {}},
                      {"m2", "assistant", "done", "2025-01-02T00:00:01Z", {change}, {tool}}};
  return session;
}

TEST(CodexRecordCodingTest, RoundTripsAndComparesEveryField) {
  CodexSessionSummary session = fullSession();
  auto decoded = strict<CodexSessionSummary>(json::encode(session).value());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, session);
  CodexSessionSummary other = session;
  other.messages[1].tools[0].timestamp = "2026";
  EXPECT_NE(other, session);
}

TEST(CodexRecordCodingTest, DerivedProperties) {
  EXPECT_TRUE((CodexGoalSummary{"o", "COMPLETE"}.isComplete()));
  EXPECT_FALSE((CodexGoalSummary{"o", "completed"}.isComplete()));
  CodexToolActivity tool{"i", "n", "d", "c", "SUCCESS"};
  EXPECT_TRUE(tool.isCompleted());
  tool.status = "ERROR";
  EXPECT_TRUE(tool.isFailed());
  tool.status = "started";
  EXPECT_FALSE(tool.isCompleted() || tool.isFailed());
  EXPECT_FALSE((CodexTranscriptMessage{"m", "assistant", "::archive{}"}.hasVisibleContent()));
}

// ---- sanitizer ----

TEST(CodexSanitizerTest, RemovesDirectivesAndEmptyFences) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Committed. ::git-commit{cwd=/repo}", "Committed."},
      {"Pushed git-push{}", "Pushed"},
      {"x ::archive{a{b}} y", "x } y"},
      {"```\n```", ""},
      {"before `` after", "before  after"},
      {"```swift\n```", "```swift\n```"},
      {" \n\t ", ""},
      {"code-comment{file=a} and git-create-pr{} stay apart", "and  stay apart"},
      {"```` ` ````", "```` ` ````"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeCodexTranscriptText(c.in), c.out) << c.in;
}

// ---- object form ----

TEST(CodexObjectFormTest, NonObjectsReadAsNothing) {
  for (const char* text : {R"("s")", "3", "true", "[]", "null"}) {
    JSONValue value = objectValue(text);
    EXPECT_FALSE(CodexSnapshot::fromJSONObject(value)) << text;
    EXPECT_FALSE(CodexSessionSummary::fromJSONObject(value)) << text;
    EXPECT_FALSE(CodexAction::fromJSONObject(value)) << text;
    EXPECT_FALSE(WindowInfo::fromJSONObject(value)) << text;
  }
  JSONValue empty = objectValue("{}");
  EXPECT_TRUE(WindowInfo::fromJSONObject(empty));
  auto snapshot = CodexSnapshot::fromJSONObject(empty);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(recent(snapshot->capturedAt));
  EXPECT_FALSE(CodexGoalSummary::fromJSONObject(empty));
  EXPECT_FALSE(CodexProjectSummary::fromJSONObject(empty));
}

TEST(CodexObjectFormTest, ExactIntegers) {
  struct Case {
    double number;
    std::optional<std::int64_t> read;
  };
  const Case cases[] = {{3, 3},
                        {3.5, std::nullopt},
                        {1e300, std::nullopt},
                        {std::numeric_limits<double>::infinity(), std::nullopt},
                        {std::nan(""), std::nullopt},
                        {9007199254740991.0, 9007199254740991},
                        {9007199254740992.0, std::nullopt},
                        {-0.0, 0}};
  for (const Case& c : cases) EXPECT_EQ(exactIntFromJSONNumber(JSONValue::number(c.number)), c.read) << c.number;
  EXPECT_FALSE(exactIntFromJSONNumber(JSONValue::string("3")));
}

TEST(CodexObjectFormTest, LenientReadingRepairsInsteadOfFailing) {
  // Numbers beyond 2^53 never come out of the JSON reader: put one in by hand.
  auto withNumber = [](JSONValue value, const char* key, double number) {
    JSONObject object = *value.asObject();
    object[key] = JSONValue::number(number);
    return JSONValue::object(std::move(object));
  };
  auto session = CodexSessionSummary::fromJSONObject(withNumber(
      objectValue(
          R"({"id":"s","title":"t","sourcePath":"p","pinned":"yes","goalSummary":{"status":"x"},)"
          R"("messages":[{"id":"m","role":"user","text":"::archive{}"},{"id":"n","role":"user","text":"kept"},)"
          R"({"id":"o","role":"assistant","text":"::git-push{}","tools":[{"id":"t","name":"n","displayName":"d",)"
          R"("category":"c","status":"s"}]}, 7]})"),
      "sessionCount", 1e17));
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->sessionCount);
  EXPECT_FALSE(session->pinned);
  EXPECT_FALSE(session->goalSummary);
  ASSERT_EQ(session->messages.size(), 2u);
  EXPECT_EQ(session->messages[0].id, "n");
  EXPECT_EQ(session->messages[1].text, "");

  auto project = CodexProjectSummary::fromJSONObject(
      objectValue(R"({"id":"p","name":"n","path":"/p","sessions":[{"id":"a","title":"t","sourcePath":"x"},{"id":1},)"
                  R"({"id":"b","title":"t","sourcePath":"y"}]})"));
  ASSERT_TRUE(project);
  EXPECT_EQ(project->conversationCount, 3);
  EXPECT_EQ(project->sessions.size(), 2u);

  auto change = CodexTranscriptChangeSummary::fromJSONObject(
      objectValue(R"({"id":"c","title":"t","filesChanged":2,"files":["a",7,"b"]})"));
  ASSERT_TRUE(change);
  EXPECT_EQ(change->files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(change->fileChanges.size(), 2u);
  EXPECT_TRUE(change->toJSONObject().contains("fileChanges"));
  EXPECT_FALSE(CodexTranscriptChangeSummary::fromJSONObject(
      withNumber(objectValue(R"({"id":"c","title":"t"})"), "filesChanged", 1e17)));

  auto snapshot = CodexSnapshot::fromJSONObject(
      objectValue(R"({"availableActions":["launch","nope",5,"launch"],"warnings":["w",1],)"
                  R"("windows":[{"title":"ok"},{"browserWindowIndex":0}],"projects":"x"})"));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->availableActions,
            (std::vector<CodexActionKind>{CodexActionKind::launch, CodexActionKind::launch}));
  EXPECT_EQ(snapshot->warnings, std::vector<std::string>{"w"});
  EXPECT_EQ(snapshot->windows.size(), 1u);
  EXPECT_TRUE(snapshot->projects.empty());
}

// What the object form makes of each odd input, written back in the strict
// coding (absent: the record does not read at all).
template <class T>
std::optional<std::string> readLeniently(std::string_view text) {
  auto record = T::fromJSONObject(objectValue(text));
  if (!record) return std::nullopt;
  return json::encode(*record).value();
}

TEST(CodexObjectFormTest, OddInputsReadAsBefore) {
  struct Case {
    const char* what;
    std::optional<std::string> (*read)(std::string_view);
    const char* input;
    const char* read_as;  // nullptr: absent
  };
  const Case cases[] = {
      {"goal with only its objective", readLeniently<CodexGoalSummary>, R"({"objective":"o"})",
       R"({"objective":"o","status":"active"})"},
      {"goal with mistyped members", readLeniently<CodexGoalSummary>,
       R"({"objective":"o","status":5,"tokenBudget":"9","tokensUsed":2.5,"timeUsedSeconds":7.0,"createdAt":false,)"
       R"("updatedAt":null})",
       R"({"objective":"o","status":"active","timeUsedSeconds":7})"},
      {"goal with a number for objective", readLeniently<CodexGoalSummary>, R"({"objective":7})", nullptr},
      {"goal with a null objective", readLeniently<CodexGoalSummary>, R"({"objective":null,"status":"x"})", nullptr},
      {"tool without category", readLeniently<CodexToolActivity>,
       R"({"id":"t","name":"n","displayName":"d","status":"s"})", nullptr},
      {"tool with mistyped previews", readLeniently<CodexToolActivity>,
       R"({"id":"t","name":"n","displayName":"d","category":"c","status":"s","inputPreview":3,)"
       R"("outputPreview":null,"timestamp":"x","extra":{"a":1}})",
       R"({"id":"t","name":"n","displayName":"d","category":"c","status":"s","timestamp":"x"})"},
      {"file change with mistyped counts", readLeniently<CodexTranscriptFileChange>,
       R"({"path":"a","insertions":-3,"deletions":"2","status":["x"]})", R"({"path":"a","insertions":-3})"},
      {"file change with a number for path", readLeniently<CodexTranscriptFileChange>, R"({"path":5})", nullptr},
      {"change with unreadable lists", readLeniently<CodexTranscriptChangeSummary>,
       R"({"id":"c","title":"t","filesChanged":1.0,"files":"a","fileChanges":[{"path":"x"},{"path":1},"y"]})",
       R"({"id":"c","title":"t","filesChanged":1,"files":[],"fileChanges":[{"path":"x"}]})"},
      {"change filling its file changes from readable files", readLeniently<CodexTranscriptChangeSummary>,
       R"({"id":"c","title":"t","filesChanged":2,"files":["a",null,"b"],"source":3})",
       R"({"id":"c","title":"t","filesChanged":2,"files":["a","b"],"fileChanges":[{"path":"a"},{"path":"b"}]})"},
      {"change with a text count", readLeniently<CodexTranscriptChangeSummary>,
       R"({"id":"c","title":"t","filesChanged":"2"})", nullptr},
      {"change with a fractional count", readLeniently<CodexTranscriptChangeSummary>,
       R"({"id":"c","title":"t","filesChanged":2.5})", nullptr},
      {"message with unreadable lists", readLeniently<CodexTranscriptMessage>,
       R"({"id":"m","role":"user","text":"hi","timestamp":1,"changes":{"id":"c"},"tools":[{"id":"t"},5]})",
       R"({"id":"m","role":"user","text":"hi","changes":[],"tools":[]})"},
      {"message of directives only, with a tool", readLeniently<CodexTranscriptMessage>,
       R"({"id":"m","role":"assistant","text":"::archive{}","tools":[{"id":"t","name":"n","displayName":"d",)"
       R"("category":"c","status":"s"}]})",
       R"({"id":"m","role":"assistant","text":"","changes":[],"tools":[{"id":"t","name":"n","displayName":"d",)"
       R"("category":"c","status":"s"}]})"},
      {"message of directives only", readLeniently<CodexTranscriptMessage>,
       R"({"id":"m","role":"assistant","text":" ::git-push{} ","tools":[7]})", nullptr},
      {"message without role", readLeniently<CodexTranscriptMessage>, R"({"id":"m","text":"x"})", nullptr},
      {"session with mistyped members", readLeniently<CodexSessionSummary>,
       R"({"id":"s","title":"t","sourcePath":"p","archived":"no","pinned":1,"isSubagent":true,"sessionCount":-1,)"
       R"("subagentDepth":1.5,"cwd":["x"],"goalSummary":"g","messages":{"a":1}})",
       R"({"id":"s","title":"t","sourcePath":"p","archived":false,"sessionCount":-1,"pinned":false,)"
       R"("isSubagent":true,"messages":[]})"},
      {"session with a goal missing its status", readLeniently<CodexSessionSummary>,
       R"({"id":"s","title":"t","sourcePath":"p","goalSummary":{"objective":"o","status":null}})",
       R"({"id":"s","title":"t","sourcePath":"p","archived":false,"pinned":false,"isSubagent":false,)"
       R"("goalSummary":{"objective":"o","status":"active"},"messages":[]})"},
      {"session without source path", readLeniently<CodexSessionSummary>, R"({"id":"s","title":"t"})", nullptr},
      {"project counting unreadable sessions", readLeniently<CodexProjectSummary>,
       R"({"id":"p","name":"n","path":"/p","conversationCount":"4","pinned":"yes",)"
       R"("sessions":[1,{"id":"s","title":"t","sourcePath":"x"}]})",
       R"({"id":"p","name":"n","path":"/p","conversationCount":2,"pinned":false,"sessions":[{"id":"s","title":"t",)"
       R"("sourcePath":"x","archived":false,"pinned":false,"isSubagent":false,"messages":[]}]})"},
      {"project with a fractional count", readLeniently<CodexProjectSummary>,
       R"({"id":"p","name":"n","path":"/p","conversationCount":2.5,"sessions":[{},{}],"updatedAt":"u"})",
       R"({"id":"p","name":"n","path":"/p","updatedAt":"u","conversationCount":2,"pinned":false,"sessions":[]})"},
      {"project keeping its own count", readLeniently<CodexProjectSummary>,
       R"({"id":"p","name":"n","path":"/p","conversationCount":0,"sessions":[{}]})",
       R"({"id":"p","name":"n","path":"/p","conversationCount":0,"pinned":false,"sessions":[]})"},
      {"project with sessions not a list", readLeniently<CodexProjectSummary>,
       R"({"id":"p","name":"n","path":"/p","sessions":"x"})",
       R"({"id":"p","name":"n","path":"/p","conversationCount":0,"pinned":false,"sessions":[]})"},
      {"project without name", readLeniently<CodexProjectSummary>, R"({"id":"p","path":"/p"})", nullptr},
      {"snapshot with mistyped members", readLeniently<CodexSnapshot>,
       R"({"appInstalled":"yes","appVersion":1,"cliAvailable":true,"windows":{"id":"w"},)"
       R"("recentSessions":[{"id":"s"}],"availableActions":"launch","warnings":[null,"w"],"capturedAt":"c"})",
       R"({"appInstalled":false,"cliAvailable":true,"appRunning":false,"appFocused":false,"windows":[],)"
       R"("recentSessions":[],"projects":[],"archivedProjects":[],"availableActions":[],"warnings":["w"],)"
       R"("capturedAt":"c"})"},
      {"snapshot windows read by the payload's window rules", readLeniently<CodexSnapshot>,
       R"({"windows":[{"title":5,"isFocused":"yes","appName":"Mail"},{"browserTabIndex":"2"},)"
       R"({"browserWindowIndex":3,"kind":"browserTab"}],"capturedAt":"c"})",
       R"({"appInstalled":false,"cliAvailable":false,"appRunning":false,"appFocused":false,"windows":[)"
       R"({"appName":"Mail"},{"kind":"browserTab","browserWindowIndex":3}],"recentSessions":[],"projects":[],)"
       R"("archivedProjects":[],"availableActions":[],"warnings":[],"capturedAt":"c"})"},
      {"action with mistyped members", readLeniently<CodexAction>,
       R"({"kind":"resumeSession","sessionId":7,"prompt":"p","cwd":null,"submit":"true","window":[]})",
       R"({"kind":"resumeSession","prompt":"p"})"},
      {"action with a window of mistyped members", readLeniently<CodexAction>,
       R"({"kind":"launch","window":{"title":1,"id":"w"},"submit":false})",
       R"({"kind":"launch","window":{"id":"w"},"submit":false})"},
      {"action with a null kind", readLeniently<CodexAction>, R"({"kind":null,"prompt":"p"})", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> expected;
    if (c.read_as) expected = c.read_as;
    EXPECT_EQ(c.read(c.input), expected) << c.what;
  }
}

TEST(CodexObjectFormTest, WindowIndicesRejectTheWindowNotTheAction) {
  struct Case {
    const char* index;
    bool reads;
  };
  const Case cases[] = {{"0", false},   {"10001", false}, {"2.5", false}, {R"("2")", false},
                        {"null", true}, {"1", true},      {"10000", true}};
  for (const Case& c : cases) {
    JSONValue window = objectValue(std::string(R"({"browserWindowIndex":)") + c.index + "}");
    EXPECT_EQ(WindowInfo::fromJSONObject(window).has_value(), c.reads) << c.index;
    auto action = CodexAction::fromJSONObject(
        objectValue(std::string(R"({"kind":"focusWindow","window":{"browserTabIndex":)") + c.index + "}}"));
    ASSERT_TRUE(action) << c.index;
    EXPECT_EQ(action->window.has_value(), c.reads) << c.index;
  }
  for (const char* kind : {R"({"kind":"SENDPROMPT"})", R"({"kind":"send_prompt"})", R"({"kind":5})", R"({})"}) {
    EXPECT_FALSE(CodexAction::fromJSONObject(objectValue(kind))) << kind;
  }
}

TEST(CodexObjectFormTest, WritersLeaveAbsentAndFalseOut) {
  CodexSessionSummary plain{"s", "t"};
  plain.sourcePath = "p";
  JSONObject written = plain.toJSONObject();
  EXPECT_FALSE(written.contains("pinned") || written.contains("isSubagent") || written.contains("messages"));
  EXPECT_EQ(written.at("archived"), JSONValue::boolean(false));
  CodexProjectSummary project{"cwd:/p", "p", "/p"};
  JSONObject projectObject = project.toJSONObject();
  EXPECT_FALSE(projectObject.contains("updatedAt"));
  for (const auto& [key, value] : projectObject) EXPECT_FALSE(value.isNull()) << key;

  CodexAction action = CodexAction::focusWindow(WindowInfo{});
  JSONObject actionObject = action.toJSONObject();
  EXPECT_EQ(actionObject.at("window"), JSONValue::object({}));
  EXPECT_EQ(CodexAction::fromJSONObject(actionObject), action);

  CodexSnapshot snapshot;
  snapshot.capturedAt = "2025-01-01T00:00:00.000Z";
  snapshot.projects = {project};
  snapshot.recentSessions = {fullSession()};
  snapshot.availableActions = {CodexActionKind::launch, CodexActionKind::startPrompt};
  EXPECT_EQ(CodexSnapshot::fromJSONObject(JSONValue::object(snapshot.toJSONObject())), snapshot);
}

}  // namespace
}  // namespace vantrel
