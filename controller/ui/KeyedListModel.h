#pragma once
// The one list model the screens hand to QML: rows keyed by an id, brought
// to a new list by key, so a change touches only its own rows. A row that
// stays keeps its delegate (and what the person selected or scrolled to);
// a changed row announces only the roles that changed; rows come and go by
// insertion and removal, never by a reset.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <map>
#include <utility>
#include <vector>

namespace vantrel {

class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  struct Row {
    // The row's identity; the presenter's key for it.
    QString id;
    // One value per role name; a role left out reads as undefined.
    QVariantMap values;
  };

  // `roles`: the names the rows' values use, fixed for the model's life.
  explicit KeyedListModel(const QStringList& roles, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  // Brings the list to `rows`, in their order: rows whose id went are
  // removed, new ones inserted, moved ones moved, and a kept row announces
  // the roles whose values changed. Two rows with one id are both kept (the
  // later one is told apart by its place among its equals).
  void setRows(std::vector<Row> rows);
  // Rows of `maps`, one map a row, each keyed by its value of `idRole`.
  static std::vector<Row> rowsOf(const QVariantList& maps, const QString& idRole);
  // One row a text, its one role `role`, keyed by the text.
  static std::vector<Row> rowsOfTexts(const QStringList& texts, const QString& role);
  // A list inside each row (a section's rows, a card's files): each row's
  // value of `role`, a list of maps, reaches QML as a keyed list model of
  // `roles` keyed by `idRole` (by place when empty), one a row, brought up to
  // date by key like this one, so a kept row's own rows keep their delegates
  // too. `inner` are the lists inside those rows in turn.
  struct Nesting {
    QString role;
    QStringList roles;
    QString idRole;
    std::vector<Nesting> inner;
  };
  // One call per role that holds a list.
  void nestRows(Nesting nesting);
  void nestRows(const QString& role, const QStringList& childRoles, const QString& childIdRole) {
    nestRows({role, childRoles, childIdRole, {}});
  }

  // The row's values, for a view that wants a whole row.
  Q_INVOKABLE QVariantMap get(int row) const;
  // -1 when no row has the id.
  Q_INVOKABLE int indexOfId(const QString& id) const;

 Q_SIGNALS:
  void countChanged();

 private:
  int roleOf(const QString& name) const;
  QStringList roles_;
  std::vector<Row> rows_;
  std::vector<Nesting> nested_;
  // The nested lists by role and row id; children of this object.
  std::map<std::pair<QString, QString>, KeyedListModel*> children_;
};

// Registers the model's type in "Vantrel.Controller" 1.0 (made only by C++).
void registerKeyedListModelType();

}  // namespace vantrel
