#include "controller/ui/KeyedListModel.h"

#include <QSet>
#include <QtQml>

namespace vantrel {

namespace {

constexpr int kFirstRole = Qt::UserRole + 1;

// Equal ids get a suffix after the first, so each row keeps one identity.
void makeIdsDistinct(std::vector<KeyedListModel::Row>& rows) {
  QHash<QString, int> seen;
  for (auto& row : rows) {
    const int times = seen[row.id]++;
    if (times > 0) row.id += QStringLiteral("\x1f") + QString::number(times);
  }
}

}  // namespace

KeyedListModel::KeyedListModel(const QStringList& roles, QObject* parent) : QAbstractListModel(parent), roles_(roles) {}

int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const int at = role - kFirstRole;
  if (at < 0 || at >= roles_.size()) return {};
  return rows_[static_cast<std::size_t>(index.row())].values.value(roles_[at]);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names.insert(kFirstRole + i, roles_[i].toUtf8());
  return names;
}

int KeyedListModel::roleOf(const QString& name) const {
  const auto at = roles_.indexOf(name);
  return at < 0 ? -1 : kFirstRole + static_cast<int>(at);
}

QVariantMap KeyedListModel::get(int row) const {
  return row >= 0 && row < count() ? rows_[static_cast<std::size_t>(row)].values : QVariantMap{};
}

int KeyedListModel::indexOfId(const QString& id) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

void KeyedListModel::nestRows(Nesting nesting) { nested_.push_back(std::move(nesting)); }

void KeyedListModel::setRows(std::vector<Row> rows) {
  makeIdsDistinct(rows);
  const int before = count();
  for (const Nesting& nesting : nested_) {
    for (auto& row : rows) {
      KeyedListModel*& child = children_[{nesting.role, row.id}];
      if (!child) {
        child = new KeyedListModel(nesting.roles, this);
        for (const Nesting& inner : nesting.inner) child->nestRows(inner);
      }
      child->setRows(rowsOf(row.values.value(nesting.role).toList(), nesting.idRole));
      // The same object each time: the row itself does not change for it.
      row.values.insert(nesting.role, QVariant::fromValue<QObject*>(child));
    }
  }

  QSet<QString> wanted;
  for (const auto& row : rows) wanted.insert(row.id);
  // Gone rows first, from the end, a run at a time.
  for (int end = count() - 1; end >= 0;) {
    if (wanted.contains(rows_[static_cast<std::size_t>(end)].id)) {
      --end;
      continue;
    }
    int first = end;
    while (first > 0 && !wanted.contains(rows_[static_cast<std::size_t>(first - 1)].id)) --first;
    beginRemoveRows({}, first, end);
    rows_.erase(rows_.begin() + first, rows_.begin() + end + 1);
    endRemoveRows();
    end = first - 1;
  }

  for (std::size_t i = 0; i < rows.size(); ++i) {
    Row& next = rows[i];
    const int at = static_cast<int>(i);
    if (i >= rows_.size() || rows_[i].id != next.id) {
      int found = -1;
      for (std::size_t j = i + 1; j < rows_.size(); ++j) {
        if (rows_[j].id == next.id) {
          found = static_cast<int>(j);
          break;
        }
      }
      if (found < 0) {
        beginInsertRows({}, at, at);
        rows_.insert(rows_.begin() + at, std::move(next));
        endInsertRows();
        continue;
      }
      beginMoveRows({}, found, found, {}, at);
      Row moved = std::move(rows_[static_cast<std::size_t>(found)]);
      rows_.erase(rows_.begin() + found);
      rows_.insert(rows_.begin() + at, std::move(moved));
      endMoveRows();
    }
    Row& kept = rows_[i];
    QList<int> changed;
    for (const QString& role : roles_) {
      if (kept.values.value(role) != next.values.value(role)) changed.append(roleOf(role));
    }
    if (changed.isEmpty()) continue;
    kept.values = std::move(next.values);
    const QModelIndex index = createIndex(at, 0);
    Q_EMIT dataChanged(index, index, changed);
  }
  // A gone row's list goes once its delegates have let go of it.
  for (auto it = children_.begin(); it != children_.end();) {
    if (indexOfId(it->first.second) >= 0) {
      ++it;
      continue;
    }
    it->second->deleteLater();
    it = children_.erase(it);
  }
  if (count() != before) Q_EMIT countChanged();
}

std::vector<KeyedListModel::Row> KeyedListModel::rowsOf(const QVariantList& maps, const QString& idRole) {
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(maps.size()));
  for (const QVariant& entry : maps) {
    QVariantMap values = entry.toMap();
    QString id = values.value(idRole).toString();
    rows.push_back({std::move(id), std::move(values)});
  }
  return rows;
}

std::vector<KeyedListModel::Row> KeyedListModel::rowsOfTexts(const QStringList& texts, const QString& role) {
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(texts.size()));
  for (const QString& text : texts) rows.push_back({text, {{role, text}}});
  return rows;
}

void registerKeyedListModelType() {
  qmlRegisterUncreatableType<KeyedListModel>("Vantrel.Controller", 1, 0, "KeyedListModel",
                                             QStringLiteral("made by the screens' objects"));
}

}  // namespace vantrel
