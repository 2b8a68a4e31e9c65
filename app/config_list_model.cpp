/*
 * Serves one listing of configuration names to the list view as a flat, single-column model that
 * is replaced whole.
 */
#include "app/config_list_model.h"

void ConfigListModel::setNames(ConfigNameList names)
{
    // The reset makes the view drop its old indexes, so names_ may change only between these two
    // calls.
    beginResetModel();
    names_ = std::move(names);
    endResetModel();
}

QModelIndex ConfigListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= names_.size())
        return {};
    return createIndex(row, 0);
}

int ConfigListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant ConfigListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= names_.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return names_.at(index.row()).toString();
    return {};
}
