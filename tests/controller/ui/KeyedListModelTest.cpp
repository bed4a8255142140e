// The screens' keyed list model: a new list is reached by inserting,
// removing, moving and changing rows by id, never by a reset, and a kept row
// announces only the roles whose values changed. Qt's model tester checks
// every step is a consistent model change.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "controller/ui/KeyedListModel.h"
#include "tests/agent/ui/OffscreenApplication.h"

namespace vantrel {
namespace {

using Row = KeyedListModel::Row;

// A row whose "name" is its id and whose "note" is given.
Row row(const QString& id, const QString& note = {}) {
  return {id, {{QStringLiteral("name"), id}, {QStringLiteral("note"), note}}};
}

std::vector<Row> rows(const QStringList& ids) {
  std::vector<Row> out;
  for (const QString& id : ids) out.push_back(row(id));
  return out;
}

QStringList names(const KeyedListModel& model) {
  QStringList out;
  for (int i = 0; i < model.rowCount(); ++i) out.append(model.get(i).value(QStringLiteral("name")).toString());
  return out;
}

struct Step {
  const char* what;
  QStringList before;
  QStringList after;
  int inserted;
  int removed;
  int moved;
};

class KeyedListModelSteps : public ::testing::TestWithParam<Step> {};

TEST_P(KeyedListModelSteps, ReachesTheNewListRowByRowWithoutAReset) {
  (void)test::offscreenApplication();
  const Step& step = GetParam();
  KeyedListModel model({QStringLiteral("name"), QStringLiteral("note")});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(rows(step.before));

  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy counted(&model, &KeyedListModel::countChanged);
  model.setRows(rows(step.after));

  EXPECT_EQ(names(model), step.after);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserted.count(), step.inserted);
  EXPECT_EQ(removed.count(), step.removed);
  EXPECT_EQ(moved.count(), step.moved);
  // The values of kept rows are equal: nothing to announce.
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(counted.count(), step.before.size() == step.after.size() ? 0 : 1);
}

const Step kSteps[] = {
    {"first_rows", {}, {"a", "b", "c"}, 3, 0, 0},
    {"one_appears_between", {"a", "c"}, {"a", "b", "c"}, 1, 0, 0},
    {"one_appears_at_the_top", {"a", "b"}, {"new", "a", "b"}, 1, 0, 0},
    {"one_goes", {"a", "b", "c"}, {"a", "c"}, 0, 1, 0},
    {"a_run_goes_at_once", {"a", "b", "c", "d"}, {"a", "d"}, 0, 1, 0},
    {"all_go", {"a", "b"}, {}, 0, 1, 0},
    {"nothing_changes", {"a", "b", "c"}, {"a", "b", "c"}, 0, 0, 0},
    {"last_moves_to_the_top", {"a", "b", "c"}, {"c", "a", "b"}, 0, 0, 1},
    {"reversed", {"a", "b", "c"}, {"c", "b", "a"}, 0, 0, 2},
    {"mixed", {"a", "b", "c", "d"}, {"d", "x", "b"}, 1, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Steps, KeyedListModelSteps, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(KeyedListModelTest, AChangedRowAnnouncesOnlyItsChangedRoles) {
  (void)test::offscreenApplication();
  KeyedListModel model({QStringLiteral("name"), QStringLiteral("note")});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows({row("a", "old"), row("b", "same"), row("c", "old")});
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

  model.setRows({row("a", "old"), row("b", "same"), row("c", "new")});

  ASSERT_EQ(changed.count(), 1);
  const auto args = changed.takeFirst();
  EXPECT_EQ(args.at(0).toModelIndex().row(), 2);
  EXPECT_EQ(args.at(1).toModelIndex().row(), 2);
  const auto roles = args.at(2).value<QList<int>>();
  ASSERT_EQ(roles.size(), 1);
  EXPECT_EQ(model.roleNames().value(roles.front()), QByteArray("note"));
  EXPECT_EQ(model.data(model.index(2), roles.front()).toString(), QStringLiteral("new"));
  EXPECT_EQ(inserted.count(), 0);
}

TEST(KeyedListModelTest, RowsSharingAnIdAreBothKeptAndFollowedApart) {
  (void)test::offscreenApplication();
  KeyedListModel model({QStringLiteral("name"), QStringLiteral("note")});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows({row("same", "first"), row("same", "second")});
  ASSERT_EQ(model.count(), 2);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setRows({row("same", "first"), row("same", "changed")});
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.takeFirst().at(0).toModelIndex().row(), 1);
  // The values keep the id as given; only the identity tells them apart.
  EXPECT_EQ(model.get(1).value(QStringLiteral("name")).toString(), QStringLiteral("same"));
  EXPECT_EQ(model.indexOfId(QStringLiteral("same")), 0);
}

// A section's rows are a keyed list of their own: a kept section keeps its
// list object (so nothing about the section itself changes), the list
// announces only its changed row, and a gone section's list goes with it.
TEST(KeyedListModelTest, NestedRowsAreAKeyedListOfTheirOwn) {
  (void)test::offscreenApplication();
  KeyedListModel sections({QStringLiteral("title"), QStringLiteral("rows")});
  sections.nestRows(QStringLiteral("rows"), {QStringLiteral("name"), QStringLiteral("note")}, QStringLiteral("name"));
  QAbstractItemModelTester tester(&sections, QAbstractItemModelTester::FailureReportingMode::Fatal);
  auto section = [](const char* title, const QVariantList& rows) {
    return Row{QString::fromUtf8(title),
               {{QStringLiteral("title"), QString::fromUtf8(title)}, {QStringLiteral("rows"), rows}}};
  };
  auto entry = [](const char* name, const char* note) {
    return QVariantMap{{QStringLiteral("name"), QString::fromUtf8(name)},
                       {QStringLiteral("note"), QString::fromUtf8(note)}};
  };
  auto rowsOf = [&](int at) {
    return qobject_cast<KeyedListModel*>(sections.get(at).value(QStringLiteral("rows")).value<QObject*>());
  };

  sections.setRows(
      {section("video", {entry("quality", "max"), entry("fill", "off")}), section("audio", {entry("mic", "on")})});
  QPointer<KeyedListModel> video = rowsOf(0);
  QPointer<KeyedListModel> audio = rowsOf(1);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(names(*video), (QStringList{"quality", "fill"}));
  QSignalSpy sectionChanged(&sections, &QAbstractItemModel::dataChanged);
  QSignalSpy rowChanged(video.data(), &QAbstractItemModel::dataChanged);
  QSignalSpy rowsReset(video.data(), &QAbstractItemModel::modelReset);

  sections.setRows({section("video", {entry("quality", "max"), entry("fill", "on")})});
  EXPECT_EQ(sectionChanged.count(), 0);
  EXPECT_EQ(rowsOf(0), video.data());
  ASSERT_EQ(rowChanged.count(), 1);
  EXPECT_EQ(rowChanged.takeFirst().at(0).toModelIndex().row(), 1);
  EXPECT_EQ(rowsReset.count(), 0);
  EXPECT_EQ(video->get(1).value(QStringLiteral("note")).toString(), QStringLiteral("on"));
  // The audio section went; its list is let go once the event loop turns.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(audio);
}

KeyedListModel* listIn(const KeyedListModel& model, int at, const char* role) {
  return qobject_cast<KeyedListModel*>(model.get(at).value(QString::fromUtf8(role)).value<QObject*>());
}

// A row may hold several lists, and their rows lists of their own (a
// message's tools and changes, a change's files): each is a keyed list that
// stays the same object while its row stays, and a change deep inside
// announces only in the list it happened in.
TEST(KeyedListModelTest, ListsInsideRowsAreKeyedListsAtEveryDepth) {
  (void)test::offscreenApplication();
  KeyedListModel messages({QStringLiteral("id"), QStringLiteral("tools"), QStringLiteral("changes")});
  messages.nestRows(
      {QStringLiteral("tools"), {QStringLiteral("id"), QStringLiteral("status")}, QStringLiteral("id"), {}});
  messages.nestRows(
      {QStringLiteral("changes"),
       {QStringLiteral("id"), QStringLiteral("files")},
       QStringLiteral("id"),
       {{QStringLiteral("files"), {QStringLiteral("path"), QStringLiteral("lines")}, QStringLiteral("path"), {}}}});
  QAbstractItemModelTester tester(&messages, QAbstractItemModelTester::FailureReportingMode::Fatal);
  auto entry = [](QVariantMap values) { return QVariant(values); };
  auto message = [&](const char* id, const char* toolStatus, const char* lines) {
    const QVariantList files{entry({{QStringLiteral("path"), QStringLiteral("a.cpp")}, {QStringLiteral("lines"), 1}}),
                             entry({{QStringLiteral("path"), QStringLiteral("b.cpp")},
                                    {QStringLiteral("lines"), QString::fromUtf8(lines)}})};
    return Row{
        QString::fromUtf8(id),
        {{QStringLiteral("id"), QString::fromUtf8(id)},
         {QStringLiteral("tools"), QVariantList{entry({{QStringLiteral("id"), QStringLiteral("t1")},
                                                       {QStringLiteral("status"), QString::fromUtf8(toolStatus)}})}},
         {QStringLiteral("changes"),
          QVariantList{entry({{QStringLiteral("id"), QStringLiteral("c1")}, {QStringLiteral("files"), files}})}}}};
  };

  messages.setRows({message("m1", "running", "2"), message("m2", "done", "5")});
  QPointer<KeyedListModel> tools = listIn(messages, 0, "tools");
  QPointer<KeyedListModel> changes = listIn(messages, 0, "changes");
  ASSERT_TRUE(tools && changes);
  ASSERT_NE(tools.data(), changes.data());
  ASSERT_NE(listIn(messages, 1, "tools"), tools.data());
  QPointer<KeyedListModel> files = listIn(*changes, 0, "files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->count(), 2);
  QPointer<KeyedListModel> goneFiles = listIn(*listIn(messages, 1, "changes"), 0, "files");

  QSignalSpy messageChanged(&messages, &QAbstractItemModel::dataChanged);
  QSignalSpy toolChanged(tools.data(), &QAbstractItemModel::dataChanged);
  QSignalSpy changeChanged(changes.data(), &QAbstractItemModel::dataChanged);
  QSignalSpy fileChanged(files.data(), &QAbstractItemModel::dataChanged);
  QSignalSpy fileInserted(files.data(), &QAbstractItemModel::rowsInserted);
  messages.setRows({message("m1", "done", "3")});

  EXPECT_EQ(messageChanged.count(), 0);
  EXPECT_EQ(changeChanged.count(), 0);
  EXPECT_EQ(listIn(messages, 0, "tools"), tools.data());
  EXPECT_EQ(listIn(*changes, 0, "files"), files.data());
  ASSERT_EQ(toolChanged.count(), 1);
  EXPECT_EQ(tools->get(0).value(QStringLiteral("status")).toString(), QStringLiteral("done"));
  ASSERT_EQ(fileChanged.count(), 1);
  EXPECT_EQ(fileChanged.takeFirst().at(0).toModelIndex().row(), 1);
  EXPECT_EQ(fileInserted.count(), 0);
  // The second message went, and with it its lists, however deep.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(goneFiles);
  EXPECT_TRUE(files);
}

// Rows without an id of their own (the words of a text) are keyed by place:
// a word added at the end adds one row and leaves the others alone.
TEST(KeyedListModelTest, RowsWithoutAnIdAreKeyedByPlace) {
  (void)test::offscreenApplication();
  KeyedListModel blocks({QStringLiteral("pieces")});
  blocks.nestRows({QStringLiteral("pieces"), {QStringLiteral("text")}, QString(), {}});
  auto block = [](const QStringList& words) {
    QVariantList pieces;
    for (const QString& word : words) pieces.append(QVariantMap{{QStringLiteral("text"), word}});
    return Row{QStringLiteral("b"), {{QStringLiteral("pieces"), pieces}}};
  };
  blocks.setRows({block({"one", "two"})});
  KeyedListModel* pieces = listIn(blocks, 0, "pieces");
  ASSERT_TRUE(pieces);
  QAbstractItemModelTester tester(pieces, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy inserted(pieces, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(pieces, &QAbstractItemModel::dataChanged);
  QSignalSpy moved(pieces, &QAbstractItemModel::rowsMoved);

  blocks.setRows({block({"one", "two", "two"})});
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(changed.count(), 0);
  blocks.setRows({block({"one", "three", "two"})});
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(moved.count(), 0);
  QStringList texts;
  for (int i = 0; i < pieces->count(); ++i) texts.append(pieces->get(i).value(QStringLiteral("text")).toString());
  EXPECT_EQ(texts, (QStringList{"one", "three", "two"}));
}

TEST(KeyedListModelTest, AnUnknownRoleOrRowReadsAsNothing) {
  (void)test::offscreenApplication();
  KeyedListModel model({QStringLiteral("name")});
  model.setRows({row("a")});
  EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
  EXPECT_FALSE(model.data(model.index(5), Qt::UserRole + 1).isValid());
  EXPECT_TRUE(model.get(3).isEmpty());
  EXPECT_EQ(model.indexOfId(QStringLiteral("missing")), -1);
}

}  // namespace
}  // namespace vantrel
