#pragma once

#include <QListView>

// A list in which exactly one entry stays chosen once one is: Ctrl+click and Ctrl+Space move
// the choice like a plain click or Space and never take it away, as a single-choice list box
// does. Window thread only.
class SingleChoiceList final : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;
};
