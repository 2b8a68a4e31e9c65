#pragma once

#include "config_store/config_names.h"

#include <QAbstractListModel>

// The rows of the list of configurations: one listing's names, each turned into a string only
// when the list asks for it (the rows in view), so that filling the list with thousands of
// names costs no allocation per name. Window thread only.
class ConfigListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setNames(ConfigNameList names);
    const ConfigNameList& names() const { return names_; }

    // The list asks for the index of every row when it lays the rows out; answered here
    // without the base class's virtual calls for the row and column counts.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    ConfigNameList names_;
};
